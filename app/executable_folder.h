#pragma once
#include <string>

namespace app {

// The folder that holds the running program, ending in '/'; empty when it cannot be found.
std::string ExecutableFolder();

// Makes that folder the current directory; false when it cannot.
bool MakeExecutableFolderCurrent();

}  // namespace app
