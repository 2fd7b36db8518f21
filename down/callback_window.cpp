// Window handles for C callers of the engine.
#include "down/nn_down.h"
#include "platform/message_target.h"

extern "C" NN_API void* NN_MakeCallbackWindow(NN_WindowCallback callback, void* context) {
    if (callback == nullptr) {
        return nullptr;
    }
    try {
        platform::MessageTarget* target = new platform::CallbackTarget(callback, context);
        return target;
    } catch (...) {  // no memory or no thread for its posts
        return nullptr;
    }
}

extern "C" NN_API void NN_FreeCallbackWindow(void* window) {
    delete static_cast<platform::MessageTarget*>(window);
}
