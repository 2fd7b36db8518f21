#pragma once
#include <string>
#include <string_view>

namespace app {

// One file of the agreement page: where it is among the resources, and its name in the folder.
struct AgreementFile {
    const char* type;
    int id;
    const char* name;
};

// In the order they are written.
inline constexpr AgreementFile kAgreementFiles[] = {
    {"JS", 1056, "jquery.min.js"}, {"JS", 1057, "jquery.nicescroll.js"}, {"CSS", 1058, "style.css"},
    {"PNG", 6079, "pop.png"},      {"JS", 1059, "agreement.html"},
};

// Writes the whole resource to `path`, replacing what is there (a link there is replaced, never
// followed). The new file appears only once it is complete. True only when every byte was written.
bool WriteResourceToFile(int id, std::string_view type, const std::string& path);

// Writes the five agreement files into `folder` (ending in '/'), every time, whatever is there;
// other files in it are left alone. Nothing is written into a folder that is a link, belongs to
// someone else or can be written by others. Returns how many files were written.
int WriteAgreementFiles(const std::string& folder);

}  // namespace app
