/*
 * Derives a machine identifier from hardware and filesystem facts read from sysfs, the mount table
 * and CPUID. AdapterAddresses, FilesystemSerial, NextLocalFilesystem and ProcessorSignature each
 * gather one fact, and give nothing back when it cannot be read. ComposeFingerprint joins the
 * facts into one string, with fallbacks for the missing ones, and GetDeviceId hashes that string
 * with MD5. Every source path comes from IdentitySources, so the same code can read fixture
 * directories.
 */
#include "report/identity.h"

#include <sys/statfs.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/mount_table.h"
#include "verify/md5_hex.h"

namespace report {
namespace {

constexpr std::size_t kFingerprintLimit = 1023;
constexpr long kLoopbackType = 772;  // ARPHRD_LOOPBACK
constexpr long kLoopbackFlag = 0x8;  // IFF_LOOPBACK

std::string ReadFirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::optional<long> ReadNumber(const std::filesystem::path& file) {
    std::string text = ReadFirstLine(file);
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    // Base 0 accepts both sysfs forms, "772" and "0x1003"; any text after the number is ignored.
    long value = std::strtol(text.c_str(), &end, 0);
    if (end == text.c_str()) {
        return std::nullopt;
    }
    return value;
}

// "aa:bb:cc:dd:ee:ff[:...]" -> its first six bytes as upper-case hex; none when shorter or all zero.
std::optional<std::string> SixByteAddress(const std::string& text) {
    std::string hex;
    bool anyNonZero = false;
    std::istringstream parts(text);
    std::string part;
    // Stops after six parts, so an eight-byte address keeps its first six; fewer than six parts
    // fail the size check below.
    while (hex.size() < 12 && std::getline(parts, part, ':')) {
        char* end = nullptr;
        unsigned long byte = std::strtoul(part.c_str(), &end, 16);
        // part.empty() is needed because strtoul on "" leaves end on the terminator, which the
        // *end check would pass; a single digit such as "1" prints as "01".
        if (part.empty() || part.size() > 2 || *end != '\0') {
            return std::nullopt;
        }
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02lX", byte);
        hex += pair;
        anyNonZero = anyNonZero || byte != 0;
    }
    if (hex.size() != 12 || !anyNonZero) {
        return std::nullopt;
    }
    return hex;
}

}  // namespace

std::vector<std::string> AdapterAddresses(const std::string& netClassDir) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(netClassDir, ec)) {
        const auto& dir = entry.path();
        std::optional<long> index = ReadNumber(dir / "ifindex");
        std::optional<long> type = ReadNumber(dir / "type");
        std::optional<long> flags = ReadNumber(dir / "flags");
        // An adapter without a readable ifindex is skipped, since it could not be ordered; an
        // unreadable type or flags value does not exclude it.
        if (!index || type == kLoopbackType || (flags && (*flags & kLoopbackFlag) != 0)) {
            continue;
        }
        if (std::optional<std::string> address = SixByteAddress(ReadFirstLine(dir / "address"))) {
            found.emplace_back(*index, *address);
        }
    }
    // Pairs sort by index first, so the result follows the interface index whatever the directory
    // order.
    std::sort(found.begin(), found.end());
    std::vector<std::string> addresses;
    addresses.reserve(found.size());
    for (auto& [index, address] : found) {
        addresses.push_back(std::move(address));
    }
    return addresses;
}

std::optional<std::uint32_t> FilesystemSerial(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    int halves[2];
    // f_fsid is copied as two ints, which needs it to be exactly that size.
    static_assert(sizeof halves == sizeof info.f_fsid);
    std::memcpy(halves, &info.f_fsid, sizeof halves);
    // For halves 0x12345678 and 0x00000001, the serial is 0x12345679.
    return static_cast<std::uint32_t>(halves[0]) ^ static_cast<std::uint32_t>(halves[1]);
}

std::string NextLocalFilesystem(const std::string& mountTable, const std::string& rootPath) {
    std::optional<std::uint32_t> rootSerial = FilesystemSerial(rootPath);
    for (const platform::MountEntry& entry : platform::ReadMountTable(mountTable)) {
        // Skips devices not under /dev/, the root mount point itself, and mounts whose options
        // hold a whole "ro" item.
        if (entry.device.rfind("/dev/", 0) != 0 || entry.mountPoint == rootPath ||
            platform::HasOption(entry.options, "ro")) {
            continue;
        }
        // Bind mounts of the root filesystem are the same volume, not the next one.
        std::optional<std::uint32_t> serial = FilesystemSerial(entry.mountPoint);
        // An unreadable serial skips the entry; when the root's own serial failed, any readable
        // serial differs from it and is taken.
        if (serial && serial != rootSerial) {
            return entry.mountPoint;
        }
    }
    return {};
}

std::optional<std::string> ProcessorSignature() {
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) {
        return std::nullopt;
    }
    // Leaf 0 returns the 12-byte vendor text in EBX, EDX, ECX order; the zeroed 13th byte ends the
    // string.
    char vendor[13] = {};
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    unsigned features = 0;
    // Only leaf 1's EDX feature word is kept; the EAX, EBX and ECX values it returns are dropped.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &features) == 0) {
        return std::nullopt;
    }
    return std::to_string(features) + "-" + vendor;
#else
    return std::nullopt;
#endif
}

std::string ComposeFingerprint(const std::vector<std::string>& adapters, std::optional<std::uint32_t> firstSerial,
                               std::optional<std::uint32_t> secondSerial, const std::optional<std::string>& processor) {
    std::string fingerprint;
    for (const std::string& address : adapters) {
        fingerprint += address;
    }
    // With both serials missing, "00" follows the adapter addresses.
    std::uint32_t serial = firstSerial.value_or(0);
    fingerprint += std::to_string(serial);
    // A missing second volume repeats the first one's number.
    fingerprint += std::to_string(secondSerial.value_or(serial));
    if (processor) {
        fingerprint += *processor;
    }
    if (fingerprint.size() > kFingerprintLimit) {
        fingerprint.resize(kFingerprintLimit);
    }
    return fingerprint;
}

std::string DeviceFingerprint(const IdentitySources& sources) {
    std::optional<std::uint32_t> second;
    // The second serial is looked up only when a next filesystem exists; otherwise it stays empty,
    // and ComposeFingerprint repeats the first one.
    if (std::string next = NextLocalFilesystem(sources.mountTable, sources.rootPath); !next.empty()) {
        second = FilesystemSerial(next);
    }
    return ComposeFingerprint(AdapterAddresses(sources.netClassDir), FilesystemSerial(sources.rootPath), second,
                              ProcessorSignature());
}

std::string GetDeviceId(const IdentitySources& sources) {
    return verify::Md5Hex(DeviceFingerprint(sources));
}

}  // namespace report
