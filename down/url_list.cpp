/*
 * Splits a URL list on CRLF and picks the file name out of a line; every view returned points into
 * the caller's text, which must outlive it.
 */
#include "down/url_list.h"

namespace down {

std::vector<std::string_view> SplitUrlLines(std::string_view urls, bool (*keepTail)(std::string_view tail)) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t end = urls.find("\r\n"); end != std::string_view::npos; end = urls.find("\r\n", start)) {
        lines.push_back(urls.substr(start, end - start));
        start = end + 2;
    }
    std::string_view tail = urls.substr(start);
    // For "a\r\nb" the lines are "a", then "b" if kept; for "a\r\n" the tail offered is empty.
    if (keepTail(tail)) {
        lines.push_back(tail);
    }
    return lines;
}

std::string_view FileNameOfLine(std::string_view line) {
    std::size_t slash = line.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    std::string_view name = line.substr(slash + 1);
    if (name == "." || name == "..") {
        return {};
    }
    return name;
}

}  // namespace down
