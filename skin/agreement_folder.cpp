#include "skin/agreement_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace skin {

std::string MakeAgreementFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string folder = base + "/morvane/";
    // An existing folder, or a failure, is fine here; writers check the folder before use.
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

bool IsPrivateFolder(const std::string& folder) {
    // "link/" would be followed even by lstat: look at the name itself
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace skin
