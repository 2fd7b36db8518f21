#pragma once
#include <string>

#include "workflow/channel_format.h"
#include "status/channel_id.h"

namespace workflow {

// "<installFolder>ini/english/NetBar.dat": the install folder ends with its separator.
std::string ChannelFilePath(const std::string& installFolder);

// Writes the built-in channel file (resource "DAT" 6086) into the game folder, making every
// missing folder level and replacing an older file. True when all of it was written.
bool InstallChannelFile(const std::string& installFolder);

// Reads the channel file back into `channelId`; a missing, short or unreadable file leaves
// the id as it was. The key is the channel-file key of the settings.
void ReadChannelId(const std::string& installFolder, ChannelId* channelId);
void ReadChannelId(const std::string& installFolder, const ChannelKey& key, ChannelId* channelId);

}  // namespace workflow
