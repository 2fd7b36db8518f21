/*
 * Gathers what both servers share: the canonical root, the faults, the request counts and the
 * event log. Only the root is fixed after construction.
 */
#pragma once
#include <filesystem>

#include "tools/publisher/event_log.h"
#include "tools/publisher/fault_table.h"
#include "tools/publisher/request_tally.h"

namespace publisher {

// What both ports share while serving.
struct ServeState {
    ServeState(std::filesystem::path canonicalRoot, std::filesystem::path eventLog)
        : root(std::move(canonicalRoot)), events(std::move(eventLog)) {}
    const std::filesystem::path root;
    FaultTable faults;
    RequestTally requests;
    EventLog events;
};

}  // namespace publisher
