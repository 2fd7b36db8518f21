/*
 * Maps how a download call ended to the number the C API returns.
 */
#include "down/run_result.h"

#include "down/nn_down.h"

namespace down {

std::int32_t ApiCode(RunResult result) {
    switch (result) {
        case RunResult::kComplete: return 1;
        case RunResult::kStopped: return NN_STOPPED;
        // kFailed, and any value outside the enum, gives 0.
        case RunResult::kFailed: break;
    }
    return 0;
}

}  // namespace down
