#include "down/engine_state.h"

#include <atomic>
#include <ctime>
#include <curl/curl.h>
#include <random>

namespace down {

EngineState& Engine() {
    // Set up once and never torn down: a transfer may still run on some thread at exit.
    static EngineState* state = [] {
        auto* s = new EngineState;
        s->initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
        return s;
    }();
    return *state;
}

bool EngineReady() {
    return Engine().initialised;
}

std::uint32_t EngineRandom() {
    static std::mutex lock;
    static std::minstd_rand generator(static_cast<std::uint32_t>(std::time(nullptr)));
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<std::uint32_t>(generator());
}

std::int32_t NextSequence() {
    static std::atomic<std::int32_t> counter{0};
    return ++counter;
}

}  // namespace down
