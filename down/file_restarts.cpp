/*
 * Keeps a process-wide atomic counter of file restarts that any thread may raise or read.
 */
#include "down/file_restarts.h"

#include <atomic>

namespace down {
namespace {

std::atomic<std::uint64_t> restarts{0};

}  // namespace

std::uint64_t FileRestarts() {
    return restarts.load();
}

void CountFileRestart() {
    restarts.fetch_add(1);
}

}  // namespace down
