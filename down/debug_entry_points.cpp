// The C caller's hold on the library's debug sink.
#include <string>

#include "down/nn_down.h"
#include "platform/debug_log.h"

extern "C" {

NN_API void NN_SetDebugCallback(NN_DebugCallback callback, void* context) {
    if (callback == nullptr) {
        platform::SetDebugHook({});
        return;
    }
    platform::SetDebugHook([callback, context](std::string_view line) {
        const std::string text(line);  // the callback gets a terminated copy
        callback(context, text.c_str());
    });
}

NN_API int32_t NN_SetDebugFile(const char* path) {
    return platform::SetDebugFile(path != nullptr ? path : "") ? 1 : 0;
}

}  // extern "C"
