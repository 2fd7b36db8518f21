#include "workflow/game_launch.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace workflow {
namespace {

bool IsWindowsProgram(const std::string& program) {
    std::ifstream in(program, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

std::vector<std::string> GameCommand(const std::string& program) {
    if (IsWindowsProgram(program)) {
        std::string wine = FindProgram("wine");
        if (!wine.empty()) {
            return {wine, program};
        }
    }
    return {program};
}

std::string GameProgramPath(const std::string& installFolder) {
    std::string path = installFolder + "/" + "play.exe";
    std::string collapsed;
    for (char c : path) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
        collapsed += c;
    }
    return collapsed;
}

pid_t LaunchGame(const std::string& installFolder) {
    std::vector<std::string> command = GameCommand(GameProgramPath(installFolder));
    std::vector<char*> argv;
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, installFolder.c_str());
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace workflow
