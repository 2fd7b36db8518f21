#pragma once
#include <cstdint>

// The fixed parts of the 7z format that both reading and writing its headers need.
namespace extract::sevenzip {

constexpr unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Signature, version, its own digest, and where the header lies and what it holds.
constexpr std::uint64_t kStartHeaderSize = 32;

// A little-endian number of `bytes` bytes, as the start header and digests hold them.
inline std::uint64_t ReadLittle(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The property ids of the header.
enum Id : std::uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kEncodedHeader = 0x17,
};

}  // namespace extract::sevenzip
