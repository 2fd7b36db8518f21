// Build step: scrambles the channel text into the content of resource "DAT" 6086.
#include <cstdio>
#include <fstream>

#include "platform/settings.h"
#include "workflow/channel_format.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CHANNEL_TEXT OUTPUT\n", argv[0]);
        return 2;
    }
    // argv[1] is encoded as given with the default channel key. No result means the text cannot be
    // stored.
    auto bytes = workflow::EncodeChannelFile(argv[1], platform::DefaultChannelKey());
    if (!bytes) {
        std::fprintf(stderr,
                     "%s: channel text \"%s\" cannot be stored: it must be 1 to 255 bytes, "
                     "none equal to its key byte\n",
                     argv[0], argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    // Checking after close also catches a failed final flush. The exit status is 2 for wrong usage
    // and 1 for any failure.
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
