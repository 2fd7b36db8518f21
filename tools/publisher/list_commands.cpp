/*
 * Builds a package list of a folder and prints digests. ListFiles collects a folder's sorted,
 * listable regular files and, at the top level only, its numbered sub-folders in a map ordered by
 * number. WriteFileLine adds one line per file with its name, info, size, eight-digit hex digest
 * and server folder. MklistCommand writes the top-level files as server folder 0, then each
 * sub-folder under a backslash line with its files indented. It prints the list only once every
 * folder and file has been read. DigestCommand prints one file's digest in the same hex form.
 */
#include "tools/publisher/list_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "verify/file_digest.h"
#include "workflow/package_list.h"

namespace publisher {
namespace fs = std::filesystem;
namespace {

std::string Hex8(std::uint32_t value) {
    char text[9];
    // %08X pads to eight upper-case hex digits, so 0xAB prints as "000000AB". Nine bytes leave
    // room for the terminating null.
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The server folder a sub-folder stands for: its name when that is a number written plainly.
std::optional<std::int32_t> ServerFolderOf(const std::string& name) {
    std::int32_t number = 0;
    // The round trip through to_string rejects any spelling but the plain one: "007" parses to 7
    // but prints "7", so it is refused. "-3" parses but fails the sign check. Because only one
    // spelling passes, two folders never map to the same number.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (name.empty() || error != std::errc() || end != name.data() + name.size() || number < 0 ||
        std::to_string(number) != name) {
        return std::nullopt;
    }
    return number;
}

// The parser trims blanks around names, so such a name would not come back the same.
bool Listable(const std::string& name) {
    return workflow::IsPlainFileName(name) && name.front() != ' ' && name.back() != ' ' && name.front() != '\t' &&
           name.back() != '\t';
}

// Sorted names of the regular files in `folder`; warns about everything else. False when the
// folder cannot be read.
bool ListFiles(const fs::path& folder, std::vector<std::string>& files, std::map<std::int32_t, fs::path>* subfolders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // increment(ec) reports read errors through ec instead of throwing. The loop stops at the
    // first error, and the check after the loop turns it into failure.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // typeError is not checked: an entry whose type cannot be read counts as neither kind and
        // falls through to the warning.
        std::error_code typeError;
        if (it->is_regular_file(typeError) && Listable(name)) {
            files.push_back(name);
        } else if (subfolders != nullptr && it->is_directory(typeError) && ServerFolderOf(name)) {
            (*subfolders)[*ServerFolderOf(name)] = it->path();
        } else {
            // Sub-folder listings pass a null map, so a folder nested two deep always ends up
            // here.
            std::cerr << "mklist: left out " << it->path().string() << "\n";
        }
    }
    if (ec) {
        std::cerr << "mklist: cannot read " << folder.string() << ": " << ec.message() << "\n";
        return false;
    }
    // Sorting makes the output independent of the order the directory iterator returns entries in.
    std::sort(files.begin(), files.end());
    return true;
}

// One file line; false when the file cannot be read.
bool WriteFileLine(const fs::path& file, const std::string& info, std::int32_t serverFolder, const std::string& indent,
                   std::ostream& out) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    const std::optional<std::uint32_t> digest = verify::ReadFileDigest(file.string());
    // A file that cannot be sized, cannot be digested or is larger than kMaxListedSize fails the
    // whole list rather than being skipped.
    if (ec || !digest || size > static_cast<std::uintmax_t>(workflow::kMaxListedSize)) {
        std::cerr << "mklist: cannot digest " << file.string() << "\n";
        return false;
    }
    // A top-level file prints as "a.bin [a.bin] [1024] [0000ABCD] [0]". The same file in folder 3
    // prints as " a.bin [3/a.bin] [1024] [0000ABCD] [3]".
    out << indent << file.filename().string() << " [" << info << "] [" << size << "] [" << Hex8(*digest) << "] ["
        << serverFolder << "]\n";
    return true;
}

}  // namespace

int MklistCommand(const std::string& dir, std::ostream& out) {
    std::vector<std::string> topFiles;
    std::map<std::int32_t, fs::path> subfolders;
    // An empty DIR fails without a message; an unreadable one gets ListFiles' warning.
    if (dir.empty() || !ListFiles(dir, topFiles, &subfolders)) {
        return 1;
    }
    // Built whole first, so a failure never leaves half a list behind.
    std::ostringstream list;
    for (const std::string& name : topFiles) {
        if (!WriteFileLine(fs::path(dir) / name, name, 0, "", list)) {
            return 1;
        }
    }
    for (const auto& [number, folder] : subfolders) {
        std::vector<std::string> files;
        if (!ListFiles(folder, files, nullptr)) {
            return 1;
        }
        // The escaped backslash writes a single one, so folder 3 opens with the line "\3".
        list << "\\" << number << "\n";
        for (const std::string& name : files) {
            const std::string info = std::to_string(number) + "/" + name;
            if (!WriteFileLine(folder / name, info, number, " ", list)) {
                return 1;
            }
        }
    }
    // This is the only write to `out`, reached only after every file succeeded.
    out << list.str();
    return 0;
}

int DigestCommand(const std::string& file, std::ostream& out) {
    const std::optional<std::uint32_t> digest = verify::ReadFileDigest(file);
    if (!digest) {
        std::cerr << "digest: cannot read " << file << "\n";
        return 1;
    }
    out << Hex8(*digest) << "\n";
    return 0;
}

}  // namespace publisher
