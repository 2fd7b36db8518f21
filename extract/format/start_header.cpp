#include "extract/format/start_header.h"

#include <lzma.h>

#include <cstring>

#include "extract/format/seven_zip_format.h"

namespace extract {

std::optional<SevenZipStartHeader> ReadSevenZipStartHeader(const std::uint8_t* bytes) {
    using namespace sevenzip;
    if (std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return std::nullopt;
    // Its digest covers the header's place, size and digest: a flipped bit there would send the
    // reader to the wrong bytes.
    if (lzma_crc32(bytes + 12, 20, 0) != ReadLittle(bytes + 8, 4)) return std::nullopt;
    SevenZipStartHeader start;
    start.version = {bytes[6], bytes[7]};
    start.headerOffset = ReadLittle(bytes + 12, 8);
    start.headerSize = ReadLittle(bytes + 20, 8);
    start.headerCrc = static_cast<std::uint32_t>(ReadLittle(bytes + 28, 4));
    return start;
}

}  // namespace extract
