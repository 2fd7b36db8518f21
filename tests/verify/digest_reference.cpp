/*
 * Gets reference digests for files by running a Python script over them and reading its output as
 * 32-bit hexadecimal values, one per file in order.
 */
#include "tests/verify/digest_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"

std::vector<std::uint32_t> ReferenceDigests(const std::vector<std::filesystem::path>& files) {
    const auto script = testsupport::SourceDir() / "tests/verify/file_digest_ref.py";
    std::string command = "python3 '" + script.string() + "'";
    for (const auto& file : files) {
        command += " '" + file.string() + "'";
    }
    std::vector<std::uint32_t> digests;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        // If the script cannot be run, the test is marked failed and an empty list is returned.
        ADD_FAILURE() << "cannot run " << command;
        return digests;
    }
    unsigned int value = 0;
    // Reading goes one value past the expected count, so extra output shows up as a size mismatch
    // below.
    while (digests.size() <= files.size() && std::fscanf(pipe, "%8X", &value) == 1) {
        digests.push_back(value);
    }
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    EXPECT_EQ(digests.size(), files.size()) << command;
    return digests;
}
