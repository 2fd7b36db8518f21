#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace report {

// Where the machine facts are read from; tests point these at fixtures.
struct IdentitySources {
    std::string netClassDir = "/sys/class/net";
    std::string mountTable = "/proc/self/mounts";
    std::string rootPath = "/";
    std::vector<std::string> osReleaseFiles = {"/etc/os-release", "/usr/lib/os-release"};
};

// Hardware addresses of the network adapters in interface-index order, each as its first six
// bytes in 12 upper-case hex digits; loopback, all-zero and shorter addresses are left out.
std::vector<std::string> AdapterAddresses(const std::string& netClassDir);

// The 32-bit id of the filesystem holding `path` (the two halves of its fsid folded together).
std::optional<std::uint32_t> FilesystemSerial(const std::string& path);

// Mount point of the first local filesystem in the mount table other than the one at
// `rootPath`: a block device, mounted read-write, with another filesystem id. Empty when none.
std::string NextLocalFilesystem(const std::string& mountTable, const std::string& rootPath);

// "<CPUID leaf 1 EDX as %u>-<vendor text>", or none where the processor has no CPUID.
std::optional<std::string> ProcessorSignature();

// The fingerprint layout: adapter addresses, first serial ("0" when it failed), second serial
// (the first one again when it failed), processor signature; cut to 1023 characters.
std::string ComposeFingerprint(const std::vector<std::string>& adapters, std::optional<std::uint32_t> firstSerial,
                               std::optional<std::uint32_t> secondSerial, const std::optional<std::string>& processor);

std::string DeviceFingerprint(const IdentitySources& sources = {});

// 32 upper-case hex digits identifying this machine; recomputed on every call.
std::string GetDeviceId(const IdentitySources& sources = {});

// "Linux_<Distribution>_<version>" from os-release text, for example "Linux_Debian_12";
// empty when the text names no distribution.
std::string OsNameFromRelease(const std::string& osReleaseText);
// The name of the running system; empty when no os-release file can be read.
std::string GetOsName(const IdentitySources& sources = {});

}  // namespace report
