/*
 * JudgeDir walks every '/' of the folder, after adding a trailing one, and has EnsureLevel create
 * each prefix that is not yet a directory.
 */
#include "down/judge_dir.h"

#include <cerrno>
#include <sys/stat.h>

namespace down {
namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnsureLevel(const std::string& level) {
    if (level.empty() || IsDirectory(level)) {
        return true;
    }
    // Another download may create the same level at the same moment.
    return ::mkdir(level.c_str(), 0755) == 0 || (errno == EEXIST && IsDirectory(level));
}

}  // namespace

bool JudgeDir(const std::string& folder) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    // For "a/b" the prefixes are "a" and "a/b"; a leading '/' gives an empty prefix, which counts
    // as present.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (!EnsureLevel(path.substr(0, slash))) {
            return false;
        }
    }
    return true;
}

}  // namespace down
