#pragma once
#include <string>

namespace skin {

// The folder the agreement page is written to and read from: the user's temporary folder
// ($TMPDIR, else /tmp) followed by "morvane/". It is created (only the user may enter it) when
// missing. The path is returned, ending in '/', whether or not it could be created.
std::string MakeAgreementFolder();

// True when `folder` is a real folder (not a link) that belongs to this user and that no one
// else may write to: only then are files written into it.
bool IsPrivateFolder(const std::string& folder);

constexpr const char* kAgreementPage = "agreement.html";

}  // namespace skin
