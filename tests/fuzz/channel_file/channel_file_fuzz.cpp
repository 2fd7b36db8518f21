// The channel file read back from the game folder: a length byte, then scrambled text.
#include <sys/stat.h>

#include <algorithm>

#include "tests/fuzz/fuzz_kit.h"
#include "workflow/channel_file.h"

using fuzzkit::Require;

namespace {

// The same fixed key reads the fuzzed file and encodes the round-trip text, so both checks use one
// key.
const workflow::ChannelKey kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = fuzzkit::ScratchFolder() + "/";
    // The static makes "ini/english/" under the scratch folder only for the first input; later
    // inputs reuse it.
    static const bool made = [&] {
        std::string level = folder;
        for (const char* part : {"ini/", "english/"}) {
            level += part;
            ::mkdir(level.c_str(), 0700);
        }
        return true;
    }();
    Require(made, "the channel folder exists");
    const std::string_view bytes = fuzzkit::Text(data, size);
    fuzzkit::WriteWhole(workflow::ChannelFilePath(folder), bytes);
    workflow::ChannelId id;
    workflow::ReadChannelId(folder, kKey, &id);
    const std::string read = id.Get();
    Require(read.size() <= 255, "a channel id has at most 255 bytes");
    Require(read.find('\0') == std::string::npos, "a channel id stops at its first zero byte");
    // Any id other than "0" must come from a file holding its length byte and that many bytes; a
    // first byte of 5 needs at least 6 bytes.
    if (read != "0") {
        Require(!bytes.empty() && bytes.size() >= 1 + static_cast<unsigned char>(bytes[0]),
                "a short file changes nothing");
    }
    // A text the writer accepts reads back unchanged (a text is read up to its first zero byte).
    std::string text(bytes.substr(0, std::min<std::size_t>(bytes.size(), 40)));
    // find gives npos when there is no zero byte, so min keeps the whole text; "ab\0c" becomes
    // "ab".
    text.resize(std::min(text.find('\0'), text.size()));
    // Only texts the encoder accepts are written back and checked.
    if (const auto encoded = workflow::EncodeChannelFile(text, kKey)) {
        fuzzkit::WriteWhole(workflow::ChannelFilePath(folder), *encoded);
        workflow::ChannelId back;
        workflow::ReadChannelId(folder, kKey, &back);
        Require(back.Get() == text, "an encoded channel text reads back");
    }
    return 0;
}
