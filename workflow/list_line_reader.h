#pragma once
#include <cstddef>
#include <istream>
#include <string>

namespace workflow {

// Reads text lines without ever holding more than a fixed number of bytes of one line, so a
// list from the network cannot make the reader grow without bound.
class ListLineReader {
public:
    ListLineReader(std::istream& in, std::size_t maxBytes) : in_(in), maxBytes_(maxBytes) {}

    // The next line without its "\n" and a "\r" before it; false at the end of the input.
    // `tooLong` is set when the line has maxBytes bytes or more (then `line` holds only a part).
    bool Next(std::string& line, bool& tooLong);

    // 1-based number of the line Next returned last.
    std::size_t number() const { return number_; }

private:
    std::istream& in_;
    std::size_t maxBytes_;
    std::size_t number_ = 0;
};

}  // namespace workflow
