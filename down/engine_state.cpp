#include "down/engine_state.h"

#include "down/down_base.h"
#include "down/stop_flag.h"

#include <algorithm>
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

namespace down {

std::uint64_t NewStopGroup() {
    static std::atomic<std::uint64_t> next{0};
    return ++next;
}

void StopGroup(std::uint64_t group) {
    if (group == 0) {
        return;
    }
    EngineState& engine = Engine();
    std::lock_guard<std::mutex> lock(engine.taskLock);
    if (!GroupStoppedLocked(group)) {
        engine.stoppedGroups.push_back(group);
    }
    for (const auto& task : engine.tasks) {
        if (task->stopGroup == group) {
            WriteFlag(&task->stopFlag, 1);
        }
    }
}

bool GroupStoppedLocked(std::uint64_t group) {
    const auto& stopped = Engine().stoppedGroups;
    return group != 0 && std::find(stopped.begin(), stopped.end(), group) != stopped.end();
}

}  // namespace down
