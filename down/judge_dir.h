#pragma once
#include <string>

namespace down {

// Makes sure every level of `folder` exists, creating the missing ones from the left.
// False when a level cannot be created (or exists as something other than a folder).
bool JudgeDir(const std::string& folder);

}  // namespace down
