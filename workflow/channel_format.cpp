/*
 * Scrambles and unscrambles the channel file's text, and builds the file's bytes as a length byte
 * followed by the scrambled text.
 */
#include "workflow/channel_format.h"

namespace workflow {

void XorChannelText(std::string* bytes, const ChannelKey& key) {
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        (*bytes)[i] = static_cast<char>(static_cast<std::uint8_t>((*bytes)[i]) ^ key[i % key.size()]);
    }
}

std::optional<std::string> EncodeChannelFile(std::string_view text, const ChannelKey& key) {
    if (text.empty() || text.size() > 255) {
        return std::nullopt;
    }
    std::string scrambled(text);
    XorChannelText(&scrambled, key);
    // A zero byte would cut the installed content short, so such a text cannot be encoded.
    if (scrambled.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return std::string(1, static_cast<char>(text.size())) + scrambled;
}

}  // namespace workflow
