#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/entries/written_entry.h"

namespace workflow {

// What an install put on disk, kept in the status folder so the game can later be checked,
// repaired and removed. A text file of lines; fields are separated by one tab:
//
//   morvane-manifest 1
//   version    <version>
//   installed  <seconds since 1970, UTC>
//   package    <digest, 8 hex digits>  <size in bytes>  <name>
//   folder     <mode, octal>  <mtime seconds.nanoseconds>  <path>
//   file       <size>  <mode, octal>  <mtime seconds.nanoseconds>  <digest, 8 hex digits>  <path>
//   symlink    <path>  <target>
//   hardlink   <path>  <target>
//
// Paths are relative to the install folder. In paths and names, '%', tab, line ends and other
// control characters are written as %XX (two hex digits). Digests are FileDigest.
//
// Read strictly: every line ends with a line end, "version" and "installed" come once, and a
// line of a known kind that does not parse, or any other line that is not "<word><TAB>..." of
// printable text, makes the whole manifest damaged. A well-formed line of an unknown kind is
// skipped, so later versions can add kinds.
inline constexpr char kManifestFileName[] = "install_manifest.txt";
inline constexpr char kManifestHeader[] = "morvane-manifest 1";
// Beyond these the file is not one this installer wrote (a line holds at most two escaped paths).
inline constexpr std::uint64_t kMaxManifestBytes = 64ull << 20;
inline constexpr std::size_t kMaxManifestLineBytes = 64u << 10;

struct ManifestPackage {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t digest = 0;
};

struct InstallManifest {
    std::string version;
    std::int64_t installedAt = 0;
    std::vector<ManifestPackage> packages;
    std::vector<extract::WrittenEntry> entries;  // in the order they were made
};

enum class ManifestStatus {
    kRead,
    kMissing,     // no manifest file (or no status folder)
    kUnreadable,  // it cannot be opened or read (a link in its place, a read error)
    kTooLarge,    // over kMaxManifestBytes
    kDamaged,     // a line that does not parse
};

struct ManifestLoad {
    ManifestStatus status = ManifestStatus::kMissing;
    InstallManifest manifest;  // kRead only
    std::uint64_t line = 0;    // kDamaged: the first bad line, counted from 1
    std::string why;           // kDamaged: what is wrong with it
    int error = 0;             // kUnreadable: errno
};

std::string FormatManifest(const InstallManifest& manifest);
// The same reading as LoadManifest over text at hand.
ManifestLoad ParseManifestText(std::string_view text);
// Empty when `text` is not a manifest (no header, a damaged line).
std::optional<InstallManifest> ParseManifest(const std::string& text);

// Written as a whole into `statusFolder` (temporary file, then renamed over the old one).
bool WriteManifest(const std::string& statusFolder, const InstallManifest& manifest);
// The manifest of the install in `installFolder`, read as a stream (never the whole file in
// memory at once), below the folder without following a link.
ManifestLoad LoadManifest(const std::string& installFolder);
// The same, empty unless it was read whole.
std::optional<InstallManifest> ReadManifest(const std::string& installFolder);
// What is wrong, for a message: "is damaged (line 7: ...)", "is missing", ...
std::string ManifestStatusText(const ManifestLoad& load);

}  // namespace workflow
