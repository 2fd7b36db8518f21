#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "extract/written_entry.h"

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
// control characters are written as %XX (two hex digits). Digests are FileDigest. Unknown line
// kinds are skipped by readers, so later versions can add some.
inline constexpr char kManifestFileName[] = "install_manifest.txt";
inline constexpr char kManifestHeader[] = "morvane-manifest 1";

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

std::string FormatManifest(const InstallManifest& manifest);
// Empty when `text` is not a manifest (no header, a damaged line).
std::optional<InstallManifest> ParseManifest(const std::string& text);

// Written as a whole into `statusFolder` (temporary file, then renamed over the old one).
bool WriteManifest(const std::string& statusFolder, const InstallManifest& manifest);
// The manifest of the install in `installFolder`, empty when there is none or it is damaged.
std::optional<InstallManifest> ReadManifest(const std::string& installFolder);

}  // namespace workflow
