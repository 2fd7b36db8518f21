#include "workflow/desktop_trust.h"

#include <chrono>
#include <vector>

#include "platform/silent_child.h"
#include "workflow/game_launch.h"

namespace workflow {
namespace {

constexpr auto kGioLimit = std::chrono::seconds(5);

}  // namespace

bool MarkDesktopEntryTrusted(const std::string& path) {
    std::string gio = FindProgram("gio");
    if (gio.empty()) return false;
    // gio's complaints (no metadata service here) are not the player's business.
    const pid_t pid = platform::StartSilenced({gio, "set", "-t", "string", path, "metadata::trusted", "true"});
    return platform::WaitOrKill(pid, kGioLimit) == 0;
}

}  // namespace workflow
