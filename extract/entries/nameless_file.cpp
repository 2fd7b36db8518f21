#include "extract/entries/nameless_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace extract {

platform::UniqueFd OpenNamelessFile(const std::string& folder) {
    platform::UniqueFd file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return file;
    }
    return OpenUnlinkedTemp(folder);
}

platform::UniqueFd OpenUnlinkedTemp(const std::string& folder) {
    std::string name = folder + "/.decoded-XXXXXX";
    platform::UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (file && ::unlink(name.c_str()) != 0) {
        file.Reset();
    }
    return file;
}

}  // namespace extract
