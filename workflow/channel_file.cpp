#include "workflow/channel_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/beneath.h"
#include "platform/settings.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"
#include "res/resources.h"

namespace workflow {
namespace {

constexpr int kChannelResourceId = 6086;
constexpr std::size_t kResourceBuffer = 2048;

constexpr char kChannelFolder[] = "ini/english";
constexpr char kChannelFileName[] = "NetBar.dat";

// The resource up to its first zero byte, as much as a 2048-byte buffer holds.
std::string ChannelResourceBytes(std::span<const std::uint8_t> data) {
    std::size_t size = std::min(data.size(), kResourceBuffer - 1);
    auto end = std::find(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size), 0);
    return std::string(data.begin(), end);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string ChannelFilePath(const std::string& installFolder) {
    return installFolder + kChannelFolder + "/" + kChannelFileName;
}

bool InstallChannelFile(const std::string& installFolder) {
    std::error_code ec;
    std::filesystem::create_directories(installFolder, ec);
    // Below the install folder every level is a real folder and the file is created new, so no
    // link there can lead the write elsewhere.
    platform::UniqueFd root = platform::OpenFolder(installFolder);
    platform::UniqueFd folder = platform::MakeFoldersBeneath(root.Get(), kChannelFolder, 0777);
    if (!folder || !platform::RemoveNonFolderAt(folder.Get(), kChannelFileName)) {
        return false;
    }
    const auto resource = res::FindResource("DAT", kChannelResourceId);
    if (resource.data() == nullptr) {
        return false;
    }
    std::string bytes = ChannelResourceBytes(resource);
    platform::UniqueFd fd(
        ::openat(folder.Get(), kChannelFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        return false;
    }
    const bool written = platform::WriteAll(fd.Get(), bytes);
    const bool closed = ::close(fd.Release()) == 0;
    return closed && written;
}

void ReadChannelId(const std::string& installFolder, ChannelId* channelId) {
    ReadChannelId(installFolder, platform::CurrentSettings().channelKey, channelId);
}

void ReadChannelId(const std::string& installFolder, const ChannelKey& key, ChannelId* channelId) {
    platform::UniqueFd root = platform::OpenFolder(installFolder);
    platform::UniqueFd fd =
        platform::OpenBeneath(root.Get(), std::string(kChannelFolder) + "/" + kChannelFileName, O_RDONLY);
    std::unique_ptr<std::FILE, FileCloser> file(fd ? ::fdopen(fd.Get(), "rb") : nullptr);
    if (!file) {
        return;
    }
    fd.Release();  // the stream owns it now
    int length = std::fgetc(file.get());
    if (length == EOF) {
        return;
    }
    // A fresh buffer per read: a shorter file must not pick up bytes of an earlier one.
    std::string text(static_cast<std::size_t>(length), '\0');
    if (std::fread(text.data(), 1, text.size(), file.get()) != text.size()) {
        return;
    }
    XorChannelText(&text, key);
    text.resize(std::min(text.find('\0'), text.size()));
    channelId->Set(std::move(text));
}

}  // namespace workflow
