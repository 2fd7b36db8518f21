/*
 * Finds, checks and starts the game's program. FindProgram searches PATH. GameCommand prefixes
 * wine when the file starts with "MZ" and wine is found. GameStartProblem checks the program in
 * order, returning the first message that applies: existence, file type, readability, a Windows
 * program's need for wine, the execute bit, a script's interpreter, then the ELF machine against
 * this process's own. LaunchGame spawns the same command in the install folder and turns a spawn
 * error into the same kind of message.
 */
#include "workflow/game_launch.h"

#include <elf.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/errno_text.h"

extern char** environ;

namespace workflow {
namespace {

constexpr const char* kWineAdvice = "Install wine (on Debian or Ubuntu: sudo apt install wine), then install again.";

// The first `count` bytes of `path` (fewer when it is shorter).
std::string Head(const std::string& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // gcount trims the buffer to the bytes actually read, so a short or unreadable file gives a
    // shorter or empty string.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool IsWindowsProgram(const std::string& program) {
    return Head(program, 2) == "MZ";
}

// The ELF class and machine of an ELF header, or {0, 0}.
std::pair<int, int> ElfKind(const std::string& head) {
    // Fewer bytes than a 32-bit ELF header, or no ELF magic, gives {0, 0}.
    if (head.size() < sizeof(Elf32_Ehdr) || head.compare(0, SELFMAG, ELFMAG) != 0) return {0, 0};
    const int elfClass = static_cast<unsigned char>(head[EI_CLASS]);
    Elf32_Half machine = 0;  // e_machine sits at the same place in both classes
    std::memcpy(&machine, head.data() + offsetof(Elf32_Ehdr, e_machine), sizeof machine);
    // When the file's byte order differs from this machine's, the two bytes of the machine number
    // are swapped.
    if (head[EI_DATA] != (__BYTE_ORDER == __LITTLE_ENDIAN ? ELFDATA2LSB : ELFDATA2MSB)) {
        machine = static_cast<Elf32_Half>((machine >> 8) | (machine << 8));
    }
    return {elfClass, machine};
}

// The interpreter a "#!" line names ("" when the line names none).
std::string ScriptInterpreter(const std::string& head) {
    // The text after "#!" up to the first newline. "#!/bin/sh -e\n" gives "/bin/sh -e", and the
    // result below is "/bin/sh". Only the first word counts, so "#!/usr/bin/env python" gives
    // "/usr/bin/env".
    std::string line = head.substr(2, head.find('\n') == std::string::npos ? std::string::npos : head.find('\n') - 2);
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    return line.substr(start, line.find_first_of(" \t\r", start) - start);
}

std::string CannotStart(const std::string& program, const std::string& why) {
    return "The game cannot be started: " + program + " " + why;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // Without PATH, "/usr/bin:/bin" is searched.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current folder.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        // The candidate must be a regular file that this process may execute. The first one in
        // PATH order wins.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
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
    // Slashes are collapsed so that "/opt/g/" gives "/opt/g/play.exe", not "/opt/g//play.exe".
    std::string path = installFolder + "/" + "play.exe";
    std::string collapsed;
    for (char c : path) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
        collapsed += c;
    }
    return collapsed;
}

std::string GameStartProblem(const std::string& installFolder) {
    const std::string program = GameProgramPath(installFolder);
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) {
        // ENOENT or ENOTDIR means the file or a folder on its path is missing. Any other stat
        // error is reported with its text.
        if (errno == ENOENT || errno == ENOTDIR)
            return CannotStart(program, "is missing: the game was not installed whole.");
        return CannotStart(program, "cannot be read (" + platform::ErrnoText(errno) + ").");
    }
    if (!S_ISREG(st.st_mode)) return CannotStart(program, "is not a file.");
    if (::access(program.c_str(), R_OK) != 0) return CannotStart(program, "cannot be read.");
    const std::string head = Head(program, 256);
    // A Windows program needs no execute bit, only wine, so it returns before the execute check.
    if (head.compare(0, 2, "MZ") == 0) {
        if (FindProgram("wine").empty())
            return CannotStart(program, std::string("is a Windows program and wine is not installed. ") + kWineAdvice);
        return "";
    }
    // Both access and at least one execute bit are required. For root, access may allow X_OK even
    // when no bit is set.
    if (::access(program.c_str(), X_OK) != 0 || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        return CannotStart(program, "is not marked executable.");
    }
    if (head.compare(0, 2, "#!") == 0) {
        const std::string interpreter = ScriptInterpreter(head);
        if (interpreter.empty()) return CannotStart(program, "is a script that names no interpreter.");
        struct stat is {};
        // The interpreter must be a regular, executable file at the exact path named.
        if (::stat(interpreter.c_str(), &is) != 0 || !S_ISREG(is.st_mode) || ::access(interpreter.c_str(), X_OK) != 0) {
            return CannotStart(program, "is a script for " + interpreter + ", which is not installed.");
        }
        return "";
    }
    const std::pair<int, int> kind = ElfKind(head);
    if (kind.first != 0) {
        // When this process's own header cannot be read (own.first is 0), the machine is not
        // compared and the program is accepted.
        const std::pair<int, int> own = ElfKind(Head("/proc/self/exe", 256));
        // A 32-bit x86 program may run on a 64-bit one: its own libraries decide, at the launch.
        const bool compatible = kind.second == own.second || (kind.second == EM_386 && own.second == EM_X86_64);
        if (own.first != 0 && !compatible) return CannotStart(program, "is a program for another processor.");
        return "";
    }
    return CannotStart(program, "is not a program this system can run.");
}

pid_t LaunchGame(const std::string& installFolder, std::string* error) {
    const std::string program = GameProgramPath(installFolder);
    std::vector<std::string> command = GameCommand(program);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    // argv points into `command`'s strings, so `command` must outlive the posix_spawn call.
    for (std::string& arg : command) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the install folder. The parent's working folder stays unchanged.
    posix_spawn_file_actions_addchdir_np(&actions, installFolder.c_str());
    pid_t pid = -1;
    // glibc's posix_spawn waits until the child has exec'd and returns the exec's error: a
    // program the kernel cannot run (ENOEXEC) fails here, never silently in the child.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) return pid;
    if (error) {
        // More than one word means wine was launched, so the error belongs to starting wine.
        // Otherwise ENOEXEC is split into a Windows program without wine and any other unrunnable
        // file.
        if (command.size() > 1) {
            *error = "The game cannot be started: " + command[0] + " could not start " + program + " (" +
                     platform::ErrnoText(rc) + ").";
        } else if (rc == ENOEXEC && IsWindowsProgram(program)) {
            *error =
                CannotStart(program, std::string("is a Windows program and wine is not installed. ") + kWineAdvice);
        } else if (rc == ENOEXEC) {
            *error = CannotStart(program, "is not a program this system can run.");
        } else {
            *error = CannotStart(program, "could not be started (" + platform::ErrnoText(rc) + ").");
        }
    }
    return -1;
}

}  // namespace workflow
