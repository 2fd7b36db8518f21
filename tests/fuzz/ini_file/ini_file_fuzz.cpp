// The INI reader and writer over a file of any content (settings files are the player's to edit).
#include "platform/ini_file.h"
#include "tests/fuzz/fuzz_kit.h"

using fuzzkit::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzkit::ScratchFolder() + "/settings.ini";
    fuzzkit::WriteWhole(path, fuzzkit::Text(data, size));
    for (const char* section : {"Setup", "setup", ""}) {
        for (const char* key : {"Path", "version", ""}) {
            const std::string value = platform::IniRead(path, section, key, "none", 64);
            Require(value.size() < 64, "a value fits the caller's buffer");
        }
    }
    // Whatever the file held, a key written is the key read back.
    if (platform::IniWrite(path, "Setup", "Path", "/games/orvandel")) {
        Require(platform::IniRead(path, "Setup", "Path", "none") == "/games/orvandel", "a written key reads back");
    }
    return 0;
}
