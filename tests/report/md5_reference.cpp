/*
 * Computes reference MD5 digests by writing the text to a temporary file and reading the digest
 * printed by the openssl tool, independent of the code under test.
 */
#include "tests/report/md5_reference.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace testsupport {

std::string ReferenceMd5(const std::string& text) {
    TempDir dir;
    WriteFile(dir / "input", text);
    std::string command = "openssl dgst -md5 -r '" + (dir / "input").string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run openssl");
    char line[256] = {};
    bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!got) throw std::runtime_error("openssl printed nothing");
    // With -r the line starts with the 32 hex digits, so the first 32 characters are the digest.
    std::string hex(line, 32);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

bool IsUpperHex(const std::string& text, std::size_t size) {
    return text.size() == size && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace testsupport
