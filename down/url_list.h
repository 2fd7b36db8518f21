#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace down {

// The lines of a URL list: the texts before each "\r\n", then the text after the last one when
// `keepTail` says so.
std::vector<std::string_view> SplitUrlLines(std::string_view urls, bool (*keepTail)(std::string_view tail));

// The file name a line names: the text after its last "/". Empty when the line has no "/" or
// the name could reach outside the target folder ("", "." or "..").
std::string_view FileNameOfLine(std::string_view line);

}  // namespace down
