// The C caller's hold on the process's download cap.
#include "down/nn_down.h"
#include "down/rate_cap.h"

extern "C" NN_API void NN_SetMaxRate(int64_t bytesPerSecond) {
    down::SetMaxRate(bytesPerSecond);
}

extern "C" NN_API int64_t NN_MaxRate(void) {
    return down::MaxRate();
}
