/*
 * Checks the INI reader and writer against real files in a temporary folder. IniWrite creates a
 * file or edits the matching line in place, and IniRead looks a value up by section and key,
 * falling back to the caller's default. Section and key names match without regard to case. An
 * existing file keeps its own line ending, while a new file gets CRLF. Reads are cut to the buffer
 * size, and writes from several threads at once must not lose each other's keys.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

using platform::IniRead;
using platform::IniWrite;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(IniFile, NewFileHoldsJustThatSectionWithCrlf) {
    TempDir dir;
    std::string path = (dir / "downinfo.ini").string();
    ASSERT_TRUE(IniWrite(path, "Install", "Version", "1.0.3"));
    EXPECT_EQ(ReadFile(path), "[Install]\r\nVersion=1.0.3\r\n");
    EXPECT_EQ(IniRead(path, "Install", "Version", "none"), "1.0.3");
}

TEST(IniFile, UpdatesInPlaceAndKeepsEverythingElse) {
    TempDir dir;
    std::string path = (dir / "a.ini").string();
    WriteFile(path, "; head\r\n[Init]\r\nTime=00:00:01\r\nSpeed=0\r\n\r\n[Pause]\r\nTime=00:00:09\r\n");
    // The names differ in case from the file, yet the existing Init/Time line is found and
    // replaced, and the key is written as the caller spelled it (TIME). The comment, the blank
    // line and the other section stay byte for byte.
    ASSERT_TRUE(IniWrite(path, "init", "TIME", "01:02:03"));
    EXPECT_EQ(ReadFile(path), "; head\r\n[Init]\r\nTIME=01:02:03\r\nSpeed=0\r\n\r\n[Pause]\r\nTime=00:00:09\r\n");
}

TEST(IniFile, MissingKeyGoesToTheEndOfItsSectionAndMissingSectionToTheEnd) {
    TempDir dir;
    std::string path = (dir / "a.ini").string();
    // The file ends without a line break, so adding the new section must first end the last line
    // with CRLF.
    WriteFile(path, "[Init]\r\nTime=1\r\n\r\n[Pause]\r\nTime=2");
    ASSERT_TRUE(IniWrite(path, "Init", "Speed", "5"));
    ASSERT_TRUE(IniWrite(path, "Error", "ErrorType", "21"));
    EXPECT_EQ(ReadFile(path), "[Init]\r\nTime=1\r\nSpeed=5\r\n\r\n[Pause]\r\nTime=2\r\n[Error]\r\nErrorType=21\r\n");
}

TEST(IniFile, KeepsLfFilesLf) {
    TempDir dir;
    std::string path = (dir / "a.ini").string();
    WriteFile(path, "[A]\nx=1\n");
    ASSERT_TRUE(IniWrite(path, "A", "y", "2"));
    EXPECT_EQ(ReadFile(path), "[A]\nx=1\ny=2\n");
}

TEST(IniFile, ReadTable) {
    TempDir dir;
    std::string path = (dir / "a.ini").string();
    // Spaces around the key and value are trimmed and surrounding quotes are dropped. A line
    // starting with ; is not read as a key, so k falls back to the default.
    WriteFile(path, "[Sec]\r\n  Key =  spaced value  \r\nq=\"quoted\"\r\n;k=commented\r\n[Other]\r\nKey=other\r\n");
    struct Case {
        const char* section;
        const char* key;
        std::size_t buffer;
        const char* expected;
    } cases[] = {
        {"Sec", "Key", 4096, "spaced value"}, {"SEC", "key", 4096, "spaced value"}, {"Sec", "q", 4096, "quoted"},
        {"Sec", "k", 4096, "dflt"},           {"Other", "Key", 4096, "other"},      {"Missing", "Key", 4096, "dflt"},
        {"Sec", "Key", 7, "spaced"},          {"Sec", "nothing", 3, "df"},
    };
    // The buffer size limits the result and leaves room for a terminator. Size 7 keeps 6
    // characters, so "spaced value" becomes "spaced". Size 3 cuts the default to "df".
    for (const Case& c : cases) {
        EXPECT_EQ(IniRead(path, c.section, c.key, "dflt", c.buffer), c.expected) << c.section << "/" << c.key;
    }
    EXPECT_EQ(IniRead((dir / "absent.ini").string(), "Sec", "Key", "dflt"), "dflt");
}

TEST(IniFile, ConcurrentKeyWritesLoseNothing) {
    TempDir dir;
    std::string path = (dir / "a.ini").string();
    constexpr int kThreads = 8, kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k) {
                // Eight threads share three sections: threads 0, 3 and 6 all write S0, so writes
                // into the same section race. Every key name is distinct, so each of the 320
                // values must survive.
                IniWrite(path, "S" + std::to_string(t % 3), "k" + std::to_string(t) + "_" + std::to_string(k),
                         std::to_string(t * 1000 + k));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            EXPECT_EQ(IniRead(path, "S" + std::to_string(t % 3), "k" + std::to_string(t) + "_" + std::to_string(k), ""),
                      std::to_string(t * 1000 + k));
        }
    }
}

TEST(IniFile, UnwritableOrVanishedFileIsNoCrash) {
    TempDir dir;
    // Missing parent folders are not created, so the write fails instead of crashing.
    EXPECT_FALSE(IniWrite((dir / "no/such/folder/a.ini").string(), "S", "k", "v"));
    std::string path = (dir / "gone.ini").string();
    ASSERT_TRUE(IniWrite(path, "S", "k", "v"));
    std::filesystem::remove(path);
    EXPECT_EQ(IniRead(path, "S", "k", "d"), "d");
    // Once the file is removed, the next write starts a fresh file holding only that section.
    EXPECT_TRUE(IniWrite(path, "S", "k", "v2"));
    EXPECT_EQ(ReadFile(path), "[S]\r\nk=v2\r\n");
}
