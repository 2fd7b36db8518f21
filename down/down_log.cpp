/*
 * Forwards variadic engine log calls to the platform's va_list debug logger.
 */
#include "down/down_log.h"

#include <cstdarg>

#include "platform/debug_log.h"

namespace down {

void DownLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    platform::DebugLogV(format, args);
    va_end(args);
}

}  // namespace down
