/*
 * Reads and parses the package list. Folder lines start, after any spaces, with a backslash. File
 * lines have the form "name [info][size][digest][serverFolder]". ReadPackageListFile opens the
 * list below a folder, reads no more than a fixed number of bytes, and passes them to
 * ParsePackageList. ParsePackageList feeds each line from ListLineReader to ListParser. ListParser
 * keeps the current folder path from one line to the next: the indentation of a folder line
 * decides how much of the path it replaces, and each file line takes the prefix of that path at
 * its own depth. A bad line is logged and skipped, and parsing goes on.
 */
#include "workflow/package_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <limits>
#include <optional>

#include "platform/beneath.h"
#include "platform/debug_log.h"
#include "workflow/list_line_reader.h"

namespace workflow {
namespace {

// Removes leading and trailing `blanks`: "  ab \t" gives "ab", and a line of blanks only gives an
// empty view.
std::string_view Trim(std::string_view text, std::string_view blanks = " \t") {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The whole trimmed text must be one decimal number between min and max. With min 0, "12" passes,
// while "12x", "" and "-1" fail. from_chars accepts a leading '-' but not a '+'.
std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t min, std::int64_t max) {
    text = Trim(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// An optional "0x" prefix, then hex digits only: "0x1F" gives 31. A bare "0x" is empty once the
// prefix is removed and fails, and more than 32 bits is out of range and fails.
std::optional<std::uint32_t> ParseHex32(std::string_view text) {
    text = Trim(text);
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The text between the next "[" at or after `pos` and the "]" after it; moves `pos` past the "]".
// Empty when the brackets are missing.
std::optional<std::string_view> NextField(std::string_view line, std::size_t& pos) {
    const std::size_t open = line.find('[', pos);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // The text between one "]" and the next "[" is ignored.
    pos = close + 1;
    return line.substr(open + 1, close - open - 1);
}

// Holds a reference to the output vector, which must outlive the parser, and the folder path
// carried from line to line.
class ListParser {
public:
    explicit ListParser(std::vector<PackageRecord>& records) : records_(records) {}

    void Line(std::string_view line, std::size_t number) {
        // Lines of spaces and tabs only are dropped without a log line.
        if (Trim(line).empty()) {
            return;
        }
        // The depth is the number of leading spaces. It is never npos here, because the trimmed
        // line is not empty.
        const std::size_t depth = line.find_first_not_of(' ');
        if (line[depth] == '\\') {
            FolderLine(line, depth, number);
        } else {
            FileLine(line, depth, number);
        }
    }

    static void Skip(std::size_t number, const char* reason) {
        platform::DebugLog("%s line %zu skipped: %s", kPackageListFileName, number, reason);
    }

private:
    // The current path cut before its (depth+1)-th "\\": depth 0 gives "", depth 1 the first folder.
    std::string_view Prefix(std::size_t depth) const {
        // Counts backslashes in path_. For "\a\b", depth 0 gives "", depth 1 gives "\a", and depth
        // 2 finds no third backslash and gives the whole path.
        std::size_t seen = 0;
        for (std::size_t i = 0; i < path_.size(); ++i) {
            if (path_[i] == '\\' && seen++ == depth) {
                return std::string_view(path_).substr(0, i);
            }
        }
        return path_;
    }

    void FolderLine(std::string_view line, std::size_t depth, std::size_t number) {
        // Turns CR and LF into spaces so that the trim removes them, while the folder keeps its
        // leading backslash. The lines "\a", " \b" and then "\c" set the path to "\a", then
        // "\a\b", then "\c".
        std::string cleaned(line);
        for (char& c : cleaned) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        const std::string_view folder = Trim(cleaned, " ");
        if (folder.size() >= kMaxListFieldChars) {
            return Skip(number, "folder name of 256 characters or more");
        }
        std::string path(Prefix(depth));
        // A skipped folder line leaves path_ unchanged, so the file lines after it stay in the
        // previous folder.
        if (path.size() + folder.size() >= kMaxListFolderPath) {
            return Skip(number, "folder path too long");
        }
        path += folder;
        path_ = std::move(path);
    }

    void FileLine(std::string_view line, std::size_t depth, std::size_t number) {
        const std::size_t open = line.find('[');
        // A "[" at column 0 leaves no name.
        if (open == std::string_view::npos || open == 0) {
            return Skip(number, "not a file line");
        }
        PackageRecord record;
        const std::string_view name = Trim(line.substr(0, open));
        if (name.size() >= kMaxListFieldChars) {
            return Skip(number, "name of 256 characters or more");
        }
        if (!IsPlainFileName(name)) {
            return Skip(number, "name is not a plain file name");
        }
        record.name = name;

        std::size_t pos = open;
        // Fields that are missing keep their defaults: empty info, size 0, digest 0, server folder
        // 0. Once one search fails, pos does not move, so every later field is missing too.
        std::optional<std::string_view> fields[4];
        for (auto& field : fields) {
            field = NextField(line, pos);
            // One oversized field skips the whole line instead of cutting the field.
            if (field && field->size() >= kMaxListFieldChars) {
                return Skip(number, "field of 256 characters or more");
            }
        }
        if (fields[0]) {
            record.info = *fields[0];
        }
        if (fields[1]) {
            // The bound keeps the conversion to double exact.
            const auto size = ParseDecimal(*fields[1], 0, kMaxListedSize);
            if (!size) {
                return Skip(number, "size is not a whole number of bytes");
            }
            record.size = static_cast<double>(*size);
        }
        if (fields[2]) {
            const auto digest = ParseHex32(*fields[2]);
            if (!digest) {
                return Skip(number, "digest is not a 32-bit hex number");
            }
            record.digest = *digest;
        }
        if (fields[3]) {
            // The server folder may be negative.
            const auto folder = ParseDecimal(*fields[3], std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max());
            if (!folder) {
                return Skip(number, "server folder is not a 32-bit number");
            }
            record.serverFolder = static_cast<std::int32_t>(*folder);
        }
        // The file takes the prefix at its own depth: under "\a\b", a file line indented by one
        // space gets "\a".
        record.folder = Prefix(depth);
        records_.push_back(std::move(record));
    }

    std::vector<PackageRecord>& records_;
    std::string path_;
};

}  // namespace

void ParsePackageList(std::istream& in, std::vector<PackageRecord>& records) {
    ListParser parser(records);
    // A line at or over the limit comes back flagged with tooLong and is skipped whole.
    ListLineReader reader(in, kMaxListLineBytes);
    std::string line;
    bool tooLong = false;
    while (reader.Next(line, tooLong)) {
        if (tooLong) {
            ListParser::Skip(reader.number(), "line of 10240 bytes or more");
        } else {
            parser.Line(line, reader.number());
        }
    }
}

void ReadPackageListFile(const std::string& folder, std::vector<PackageRecord>& records) {
    // Records are left unchanged.
    if (folder.empty()) {
        return;
    }
    platform::UniqueFd dir = platform::OpenFolder(folder);
    // The file is opened relative to the folder's descriptor.
    platform::UniqueFd file = platform::OpenBeneath(dir.Get(), kPackageListFileName, O_RDONLY);
    // Only ENOENT leads to the empty list being created. Any other open failure falls through with
    // no file and is refused below.
    if (!file && errno == ENOENT) {
        // Keeps the designed behaviour of leaving an empty list behind.
        platform::OpenBeneath(dir.Get(), kPackageListFileName, O_WRONLY | O_CREAT, 0644);
        return;
    }
    // Read with a bound, whatever the file claims: one byte over the limit refuses the list.
    std::string bytes;
    bool complete = false;
    if (file) {
        // One byte over the limit: a file of exactly the limit is read in full, while a longer one
        // fills the extra byte and is refused.
        bytes.resize(kMaxPackageListBytes + 1);
        std::size_t got = 0;
        ssize_t n = 0;
        // Reads again after EINTR, and stops at end of file, at any other error, or when the
        // buffer is full.
        while (got < bytes.size() &&
               ((n = ::read(file.Get(), &bytes[got], bytes.size() - got)) > 0 || (n < 0 && errno == EINTR))) {
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        bytes.resize(got);
        // Any other read error (n < 0) and any file over the limit both fail here.
        complete = n >= 0 && got <= kMaxPackageListBytes;
    }
    if (!complete) {
        platform::DebugLog("%s refused: unreadable, a link, or over %zu bytes", kPackageListFileName,
                           kMaxPackageListBytes);
        return;
    }
    std::istringstream in(std::move(bytes));
    ParsePackageList(in, records);
}

bool PackageListUsable(const std::vector<PackageRecord>& records) {
    // At least three records are needed.
    return records.size() > 2;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() >= kMaxListFieldChars || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes, DEL, both separators and brackets are rejected. Bytes of 0x80 and above
        // pass, so UTF-8 names are accepted.
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == '[' || c == ']') {
            return false;
        }
    }
    return true;
}

}  // namespace workflow
