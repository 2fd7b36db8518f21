/*
 * Splits a stream into lines by pulling its buffer one byte at a time, capping what each line
 * keeps and counting the lines returned.
 */
#include "workflow/list_line_reader.h"

namespace workflow {

bool ListLineReader::Next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    std::streambuf* source = in_.rdbuf();
    if (source == nullptr) {
        return false;
    }
    using Traits = std::streambuf::traits_type;
    // Reading the buffer directly leaves the stream's state flags unchanged; end of input before
    // any byte means no line, and the count stays.
    Traits::int_type c = source->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
        return false;
    }
    ++number_;
    // One byte more than the limit is kept, for the "\r" of a CRLF line.
    bool overflow = false;
    for (; !Traits::eq_int_type(c, Traits::eof()) && Traits::to_char_type(c) != '\n'; c = source->sbumpc()) {
        if (line.size() <= maxBytes_) {
            line.push_back(Traits::to_char_type(c));
        } else {
            overflow = true;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // With maxBytes 4, "abcd\r\n" keeps five bytes, drops the "\r", and is still flagged, since
    // four bytes reach the limit.
    tooLong = overflow || line.size() >= maxBytes_;
    return true;
}

}  // namespace workflow
