/*
 * Builds a small demo game from generated files and lays it out for serving under a root folder.
 * The game tree is written to .build/game and packed by the external 7z program through Run. Two
 * noise package files are added, and MklistCommand produces the package list of the staged folder.
 * The version file and list are written, and each package is placed under both en_my/ and the
 * root. A filesystem exception ends with a message on stderr and a return of 1.
 */
#include "tools/publisher/demo_command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "tools/publisher/list_commands.h"

extern char** environ;

namespace publisher {
namespace {

namespace fs = std::filesystem;

// The game's starter: proves it ran, where, and when.
constexpr const char* kPlayScript =
    "#!/bin/sh\n"
    "# Orvandel Online demo: records that the game was started.\n"
    "{ echo started; echo \"folder=$(pwd)\"; echo \"time=$(date -u +%Y-%m-%dT%H:%M:%SZ)\"; } > played.txt\n";

// Creates any missing parent folders first, then writes the bytes in binary mode with no newline
// translation.
void WriteBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic filler: the same demo every time.
std::string Noise(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on each run, so the archive and its digests repeat; each
    // generator output is cut to its low byte.
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(gen());
    return out;
}

std::string Text(std::size_t lines, const std::string& word) {
    std::ostringstream out;
    for (std::size_t i = 0; i < lines; ++i) out << word << " line " << i << " of the realm of Orvandel\n";
    return out.str();
}

bool Run(const std::vector<std::string>& command, const fs::path& cwd) {
    std::vector<char*> argv;
    // argv needs mutable char pointers, so they point into this copy of the strings, which lives
    // until the spawn is done.
    std::vector<std::string> args = command;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in cwd, so paths inside the archive are relative to that folder. Its
    // standard output goes to /dev/null.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Success needs a spawned child that exited normally with status 0; death by a signal or a
    // nonzero exit counts as failure.
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Place(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    // The old target is removed first because create_hard_link fails on an existing file; copying
    // is the fallback when linking fails, for example across filesystems.
    fs::remove(to);
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
}

}  // namespace

int MkdemoCommand(const std::string& dir, const std::string& version, std::ostream& out) {
    try {
        const fs::path root = fs::absolute(dir);
        const fs::path build = root / ".build";
        // Each run rebuilds from an empty .build folder.
        fs::remove_all(build);
        const fs::path game = build / "game";
        WriteBytes(game / "play.exe", kPlayScript);
        fs::permissions(game / "play.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
        WriteBytes(game / "readme.txt", "Orvandel Online (demo)\nStart play.exe to enter the realm.\n");
        WriteBytes(game / "bin" / "engine.dat", Noise(1 << 20, 1));
        WriteBytes(game / "data" / "maps" / "valley.map", Text(20000, "valley"));
        WriteBytes(game / "data" / "maps" / "harbour.map", Text(12000, "harbour"));
        WriteBytes(game / "data" / "sound" / "theme.ogg", Noise(768 * 1024, 2));
        fs::create_directories(game / "saves");

        const fs::path staged = build / "staged";
        fs::create_directories(staged / "1");
        // "." archives the contents of the game folder, because Run starts 7z inside it.
        if (!Run({"7z", "a", "-t7z", "-mx=5", (staged / "1" / "morvane.7z").string(), "."}, game)) {
            std::cerr << "morvane-publisher: the 7z program failed to make the archive\n";
            return 1;
        }
        // 3 MiB and 5 MiB of noise, written straight to the staged folder, not archived.
        WriteBytes(staged / "2" / "art.vpk", Noise(3 << 20, 3));
        WriteBytes(staged / "2" / "data.vpk", Noise(5 << 20, 4));

        std::ostringstream list;
        // The list is built over the staged folder, so it names the same 1/ and 2/ files that are
        // placed below.
        if (MklistCommand(staged.string(), list) != 0) {
            return 1;
        }
        WriteBytes(root / "en_my" / "version.dat", version + "\r\n");
        WriteBytes(root / "en_my" / version / "checkdownloadlist.dat", list.str());
        // Each package is placed twice, as hard links to one staged file when possible.
        for (const char* file : {"1/morvane.7z", "2/art.vpk", "2/data.vpk"}) {
            Place(staged / file, root / "en_my" / file);
            Place(staged / file, root / file);
        }
        out << "demo game " << version << " in " << root.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "morvane-publisher: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace publisher
