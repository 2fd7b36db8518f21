/*
 * Builds the options panel's download-cap sentence from a bytes-per-second rate.
 */
#include "app/max_rate_line.h"

#include "platform/byte_rate.h"

namespace app {

std::string MaxRateLineText(std::int64_t bytesPerSecond) {
    return "Download speed is limited to " + platform::ByteRateText(bytesPerSecond) + ".";
}

}  // namespace app
