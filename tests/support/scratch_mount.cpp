/*
 * Sets up small real filesystems for tests that need a full or tiny disk, using the system mount,
 * mkfs.ext4 and umount tools. Each factory checks for root, runs the tools in order, and gives
 * null with a reason when a step fails. The destructor undoes the mount and deletes any image
 * file. A caller must pass a non-null `why`, because every failure path writes to it.
 */
#include "tests/support/scratch_mount.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {
namespace {

// Runs a system tool to its end (bounded); true when it exits with 0.
bool RunTool(const std::vector<std::string>& args) {
    // A tool that is missing or not executable gives false here, so no child is started for it.
    if (::access(args[0].c_str(), X_OK) != 0) {
        return false;
    }
    const pid_t pid = StartChild(args);
    // A tool that has not ended after 60 s is stopped, with 2 s to exit, and counts as failed.
    std::optional<int> status = WaitChild(pid, std::chrono::seconds(60));
    if (!status) {
        StopChild(pid, std::chrono::seconds(2));
        return false;
    }
    return *status == 0;
}

}  // namespace

std::unique_ptr<ScratchMount> ScratchMount::Tmpfs(const std::filesystem::path& folder, std::uint64_t bytes,
                                                  std::string* why) {
    // Checking the effective uid first gives a clear reason before any folder is made.
    if (::geteuid() != 0) {
        *why = "mounting a tmpfs needs root";
        return nullptr;
    }
    std::filesystem::create_directories(folder);
    // The size goes to the mount as bytes, so a `bytes` of 1048576 becomes "size=1048576".
    if (!RunTool({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs", folder})) {
        *why = "mount -t tmpfs failed here (no mount privilege in this container?)";
        return nullptr;
    }
    return std::unique_ptr<ScratchMount>(new ScratchMount(folder, {}));
}

std::unique_ptr<ScratchMount> ScratchMount::Ext4(const std::filesystem::path& folder, std::uint64_t bytes,
                                                 int reservedPercent, std::string* why) {
    if (::geteuid() != 0) {
        *why = "loop-mounting an ext4 image needs root";
        return nullptr;
    }
    std::filesystem::create_directories(folder);
    // The image sits beside the mount point: a folder "/tmp/a/mnt" gets "/tmp/a/mnt.img".
    std::filesystem::path image = folder.string() + ".img";
    const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate sets the file length without writing blocks, which keeps the image sparse.
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized || !RunTool({"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", std::to_string(reservedPercent), image})) {
        // The image is removed on every failure after it was made, so a null result leaves only
        // the empty folder.
        std::filesystem::remove(image);
        *why = "mkfs.ext4 is missing or failed";
        return nullptr;
    }
    if (!RunTool({"/usr/bin/mount", "-o", "loop", image, folder})) {
        std::filesystem::remove(image);
        *why = "mount -o loop failed here (no loop device in this container?)";
        return nullptr;
    }
    return std::unique_ptr<ScratchMount>(new ScratchMount(folder, image));
}

ScratchMount::~ScratchMount() {
    // Lazily, so a test that left a file open cannot keep the mount behind.
    RunTool({"/usr/bin/umount", "-l", folder_});
    if (!image_.empty()) {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove(image_, ec);
    }
}

}  // namespace testsupport
