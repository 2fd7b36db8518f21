#pragma once
// The download engine for callers inside the installer. The C entry points (NN_Down_nn,
// NN_Stop, New_Stop), FileJob and WM_DOWN_PROGRESS come from nn_down.h; this adds the C++
// services the rest of the program builds on.
#include <cstdint>

#include "down/down_log.h"
#include "down/engine_state.h"
#include "down/https_query.h"
#include "down/judge_dir.h"
#include "down/net/connect.h"
#include "down/net/http_client.h"
#include "down/net/receive.h"
#include "down/net/url.h"
#include "down/nn_down.h"
#include "down/remote_size.h"
#include "down/transfer_failure.h"
#include "platform/message_target.h"

namespace down {

using ::FileJob;

// NN_Down_nn with a window handle as the program holds it (a message target converted to the
// engine's opaque handle, never a pointer to a derived class).
inline std::int32_t NN_Down_nn(const char* urls, const char* folder, platform::WindowHandle window, std::int32_t id,
                               std::int32_t spare) {
    return ::NN_Down_nn(urls, folder, static_cast<void*>(window), id, spare);
}

// Result of a download whose task was stopped.
constexpr std::int32_t kStopped = NN_STOPPED;

// NN_Down_nn for the installer's own workflow: the download also stops when `stopGroup`
// (from NewStopGroup, 0 for none) is stopped with StopGroup, before or during the call.
// `failure` (when given) receives why a call that returned 0 failed; kNone after 1 or a stop.
// It belongs to this call alone: calls running at the same time never see each other's.
// `expected` (when given) names the sizes the files must have on the server: one offered with
// another size fails with kWrongSize, its partial file left as it is.
std::int32_t DownloadFiles(const char* urls, const char* folder, platform::WindowHandle window, std::int32_t id,
                           std::uint64_t stopGroup, TransferFailure* failure = nullptr,
                           const ExpectedSizes* expected = nullptr);

// The window a FileJob reports to.
inline platform::WindowHandle WindowOf(const FileJob& job) {
    return static_cast<platform::WindowHandle>(job.window);
}

}  // namespace down
