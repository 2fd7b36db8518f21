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

#include "verify/md5_hex.h"

namespace report {
namespace {

constexpr std::size_t kFingerprintLimit = 1023;
constexpr long kLoopbackType = 772;   // ARPHRD_LOOPBACK
constexpr long kLoopbackFlag = 0x8;   // IFF_LOOPBACK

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
    while (hex.size() < 12 && std::getline(parts, part, ':')) {
        char* end = nullptr;
        unsigned long byte = std::strtoul(part.c_str(), &end, 16);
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

bool IsOctalDigit(char c) {
    return c >= '0' && c <= '7';
}

// Mount table fields escape blanks and backslashes as octal ("\040").
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) && IsOctalDigit(field[i + 2]) &&
            IsOctalDigit(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

bool MountedReadOnly(const std::string& options) {
    std::istringstream parts(options);
    std::string option;
    while (std::getline(parts, option, ',')) {
        if (option == "ro") {
            return true;
        }
    }
    return false;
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
        if (!index || type == kLoopbackType || (flags && (*flags & kLoopbackFlag) != 0)) {
            continue;
        }
        if (std::optional<std::string> address = SixByteAddress(ReadFirstLine(dir / "address"))) {
            found.emplace_back(*index, *address);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> addresses;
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
    static_assert(sizeof halves == sizeof info.f_fsid);
    std::memcpy(halves, &info.f_fsid, sizeof halves);
    return static_cast<std::uint32_t>(halves[0]) ^ static_cast<std::uint32_t>(halves[1]);
}

std::string NextLocalFilesystem(const std::string& mountTable, const std::string& rootPath) {
    std::optional<std::uint32_t> rootSerial = FilesystemSerial(rootPath);
    std::ifstream in(mountTable);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type, options;
        if (!(fields >> device >> mountPoint >> type >> options)) {
            continue;
        }
        mountPoint = UnescapeMountField(mountPoint);
        if (device.rfind("/dev/", 0) != 0 || mountPoint == rootPath || MountedReadOnly(options)) {
            continue;
        }
        // Bind mounts of the root filesystem are the same volume, not the next one.
        std::optional<std::uint32_t> serial = FilesystemSerial(mountPoint);
        if (serial && serial != rootSerial) {
            return mountPoint;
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
    char vendor[13] = {};
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    unsigned features = 0;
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
