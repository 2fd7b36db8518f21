/*
 * Runs the runner's maintenance commands: choosing the install folder, checking an install against
 * its manifest, and removing it. Each command first takes the folder's install lock (shared for a
 * check) and holds it for the whole run, then loads the manifest; if either step fails, the
 * command stops with an exit status. The check runs inside the workflow installer behind a
 * headless view, and this thread pumps the view's loop until the check ends. Removal is a direct
 * call. Both commands print what they found to standard output.
 */
#include "app/headless/maintenance.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/headless/headless_view.h"

#include "workflow/install_check.h"
#include "workflow/install_folder.h"
#include "workflow/install_manifest.h"
#include "workflow/install_record.h"
#include "workflow/installer.h"
#include "workflow/registry_store.h"
#include "workflow/uninstall.h"

namespace app {

std::string ProblemLine(const workflow::Problem& problem) {
    // A size problem also shows both sizes, so a.pak found at 90 bytes but installed at 100 reads
    // "a.pak: " plus the damage text and " (90 bytes, installed 100)".
    std::string line = problem.path + (problem.package ? " (package)" : "") + ": " + DamageText(problem.damage);
    if (problem.damage == workflow::Damage::kSize) {
        line += " (" + std::to_string(problem.foundSize) + " bytes, installed " + std::to_string(problem.expectedSize) +
                ")";
    }
    return line;
}

std::optional<workflow::InstallManifest> ManifestOrSay(const std::string& folder, const char* otherwise) {
    workflow::ManifestLoad load = workflow::LoadManifest(folder);
    // Only a fully read manifest is returned; a missing one, or any other status, prints a message
    // and yields nothing, so the caller exits with kExitNoManifest.
    if (load.status == workflow::ManifestStatus::kRead) return std::move(load.manifest);
    if (load.status == workflow::ManifestStatus::kMissing) {
        std::printf("No install manifest in %s: %s\n", folder.c_str(), otherwise);
    } else {
        // Its lists cannot be trusted in part: nothing is checked, fetched or removed by it.
        std::printf("The install manifest in %s %s: %s\n"
                    "Install the game again into this folder (morvane-headless --install-to \"%s\") to write a "
                    "new one, or delete the folder to remove the game.\n",
                    folder.c_str(), workflow::ManifestStatusText(load).c_str(), otherwise, folder.c_str());
    }
    std::fflush(stdout);
    return std::nullopt;
}

std::optional<int> HoldFolder(const std::string& folder, bool shared, workflow::InstallLock* lock) {
    *lock = workflow::InstallLock::Take(folder, false, shared);
    if (lock->outcome() != workflow::LockOutcome::kBusy) return std::nullopt;
    std::printf("%s\n", workflow::FolderInUseText(folder).c_str());
    std::fflush(stdout);
    return kExitFolderInUse;
}

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

void Progress(bool live, std::uint64_t done, std::uint64_t total) {
    // An empty install (total 0) shows 100%; otherwise, 50 MiB done of 200 shows 25%.
    const double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
    // On a terminal the line is rewritten in place (carriage return, then erase to the end of the
    // line) and gets no newline; elsewhere each call prints a line of its own.
    std::printf("%sVerifying %3.0f%%  %.1f of %.1f MiB%s", live ? "\r\033[K" : "", percent,
                static_cast<double>(done) / kMiB, static_cast<double>(total) / kMiB, live ? "" : "\n");
    std::fflush(stdout);
}

}  // namespace

std::string MaintenanceFolder(const std::string& given) {
    std::string folder = given;
    // The given folder comes first, then the recorded one, then the settings store's value; a
    // separator is added only to a non-empty result.
    if (folder.empty()) folder = workflow::RecordedInstallFolder();
    if (folder.empty()) folder = workflow::ReadRegistryValue("Morvane");
    return folder.empty() ? folder : workflow::WithSeparator(folder);
}

int RunVerify(const std::string& folder, bool live, bool quiet) {
    workflow::InstallLock lock;
    if (std::optional<int> busy = HoldFolder(folder, true, &lock)) return *busy;
    std::optional<workflow::InstallManifest> manifest = ManifestOrSay(folder, "nothing to check against.");
    if (!manifest) return kExitNoManifest;
    const std::uint64_t total = workflow::CheckTotalBytes(*manifest);
    const std::string version = manifest->version;
    // The check runs in the workflow, on a worker; the runner's thread only shows its progress: a
    // line in place on a terminal, otherwise one every few seconds. It wakes as soon as it ends.
    HeadlessView view({live, quiet, STDOUT_FILENO});
    workflow::Installer installer(view);
    view.SetMessageRoute(
        [&](std::uint32_t m, std::uintptr_t w, std::intptr_t l) { return installer.HandleMessage(m, w, l); });
    installer.StartMaintenance(workflow::machine::Mode::kVerify, folder, std::move(*manifest), {});
    // Progress is due every 200 ms on a terminal and every 5 s otherwise, but each pump waits at
    // most 200 ms, so the end of the check is noticed quickly.
    const auto every = live ? std::chrono::milliseconds(200) : std::chrono::milliseconds(5000);
    auto due = std::chrono::steady_clock::now() + every;
    while (!installer.MaintenanceEnded()) {
        view.loop().Pump(
            static_cast<int>(std::min<std::chrono::milliseconds>(every, std::chrono::milliseconds(200)).count()));
        // Nothing is printed once the check has ended or before the due time; due then advances by
        // a fixed step, not from now.
        if (installer.MaintenanceEnded() || std::chrono::steady_clock::now() < due) continue;
        due += every;
        if (!quiet) Progress(live, installer.CheckedBytes(), total);
    }
    // The repair record's first check result is what the verification found.
    const workflow::CheckResult& result = installer.state().repair.first;
    if (live && !quiet) std::printf("\r\033[K");
    for (const workflow::Problem& problem : result.problems) std::printf("%s\n", ProblemLine(problem).c_str());
    std::printf("Checked %zu files, %zu folders, %zu links and %zu packages (%.1f MiB) of version %s: %s\n",
                result.files, result.folders, result.links, result.packages, static_cast<double>(result.bytes) / kMiB,
                version.c_str(),
                result.problems.empty() ? "the game is whole."
                                        : (std::to_string(result.problems.size()) + " damaged.").c_str());
    std::fflush(stdout);
    return result.problems.empty() ? kExitWhole : kExitDamaged;
}

int RunUninstall(const std::string& folder) {
    workflow::InstallLock lock;
    if (std::optional<int> busy = HoldFolder(folder, false, &lock)) return *busy;
    std::optional<workflow::InstallManifest> manifest = ManifestOrSay(folder, "nothing is removed.");
    if (!manifest) return kExitNoManifest;
    workflow::UninstallResult result = workflow::Uninstall(folder, *manifest);
    for (const std::string& path : result.outside) std::printf("Removed %s\n", path.c_str());
    if (result.marksRemoved) std::printf("Removed the install's marks from the settings store.\n");
    for (const std::string& path : result.kept) std::printf("Kept %s (not installed by the installer)\n", path.c_str());
    for (const std::string& path : result.failed) std::printf("Could not remove %s\n", path.c_str());
    std::printf("Removed %zu files and folders of version %s from %s; kept %zu files.\n", result.removed,
                manifest->version.c_str(), folder.c_str(), result.kept.size());
    std::fflush(stdout);
    // Any path that could not be removed makes the status 1, even when everything else went.
    return result.failed.empty() ? 0 : 1;
}

}  // namespace app
