#pragma once
#include <string>

#include "status/channel_id.h"

namespace report {

// What reports read from the main window's state. The window owns it for the life of the process.
struct ReportState {
    workflow::ChannelId channelId;
    std::string osName;  // set once while the window initialises, before any report thread runs
};

}  // namespace report
