/*
 * Tests the channel file: that the built-in resource is the channel text scrambled with the
 * default key; that installing creates folders and replaces older files and links at the file's
 * name but refuses a linked folder; that reading copes with missing, short and zero-bearing files;
 * which texts encoding refuses; the generator tool's exit status; and that ChannelId copies are
 * never torn.
 */
#include "workflow/channel_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/settings.h"
#include "res/resources.h"
#include "tests/support/temp_dir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace wf = workflow;

namespace {

const wf::ChannelKey& Key() {
    return platform::DefaultChannelKey();
}

std::string ResourceBytes() {
    // The resource read back as bytes, which an install must write unchanged.
    auto data = res::FindResource("DAT", 6086);
    return std::string(data.begin(), data.end());
}

std::string InstallFolder(const TempDir& dir) {
    // A nested folder with a space in its name and a trailing slash, not yet existing.
    return dir.str() + "/Games/Orvandel Online/";
}

}  // namespace

TEST(ChannelResource, IsTheChannelTextScrambledWithTheBuiltInKey) {
    auto expected = wf::EncodeChannelFile(MORVANE_CHANNEL_TEXT, Key());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(ResourceBytes(), *expected);
    // The first byte holds the text's length, and no byte of the encoded form is zero.
    EXPECT_EQ(static_cast<std::size_t>(ResourceBytes()[0]), std::string(MORVANE_CHANNEL_TEXT).size());
    EXPECT_EQ(ResourceBytes().find('\0'), std::string::npos);
}

TEST(ChannelFile, InstallMakesMissingFoldersAndReadsBackTheChannelText) {
    TempDir dir;
    std::string folder = InstallFolder(dir);
    ASSERT_FALSE(std::filesystem::exists(folder));
    ASSERT_TRUE(wf::InstallChannelFile(folder));
    std::filesystem::path file = dir / "Games/Orvandel Online/ini/english/NetBar.dat";
    EXPECT_EQ(wf::ChannelFilePath(folder), file.string());
    EXPECT_EQ(ReadFile(file), ResourceBytes());

    // The read without a key argument decodes with the built-in key.
    wf::ChannelId id;
    EXPECT_EQ(id.Get(), "0");
    wf::ReadChannelId(folder, &id);
    EXPECT_EQ(id.Get(), MORVANE_CHANNEL_TEXT);
}

TEST(ChannelFile, InstallReplacesAnOlderFile) {
    TempDir dir;
    std::string folder = InstallFolder(dir);
    std::filesystem::create_directories(folder + "ini/english");
    // 600 bytes, longer than the new file: the result must match exactly, so nothing of the old
    // file may remain past its end.
    WriteFile(wf::ChannelFilePath(folder), std::string(600, 'x'));
    ASSERT_TRUE(wf::InstallChannelFile(folder));
    EXPECT_EQ(ReadFile(wf::ChannelFilePath(folder)), ResourceBytes());
}

TEST(ChannelFile, ALinkBelowTheInstallFolderIsReplacedOrRefusedNeverFollowed) {
    TempDir dir;
    std::string folder = InstallFolder(dir);
    std::filesystem::create_directories(dir / "home");
    WriteFile(dir / "home" / "NetBar.dat", "mine");
    // A link at the file's name is replaced by the file.
    std::filesystem::create_directories(folder + "ini/english");
    // The link's target, "mine", is checked at the end to be untouched.
    std::filesystem::create_symlink(dir / "home" / "NetBar.dat", wf::ChannelFilePath(folder));
    ASSERT_TRUE(wf::InstallChannelFile(folder));
    EXPECT_FALSE(std::filesystem::is_symlink(wf::ChannelFilePath(folder)));
    EXPECT_EQ(ReadFile(wf::ChannelFilePath(folder)), ResourceBytes());
    // A link in place of a folder refuses the write and the read.
    std::filesystem::remove_all(folder + "ini");
    std::filesystem::create_directory_symlink(dir / "home", folder + "ini");
    std::filesystem::create_directories(dir / "home" / "english");
    // The install is refused although the linked folder exists, and a valid file placed behind the
    // link is not read: the id stays "0".
    EXPECT_FALSE(wf::InstallChannelFile(folder));
    WriteFile(dir / "home" / "english" / "NetBar.dat", ResourceBytes());
    wf::ChannelId id;
    wf::ReadChannelId(folder, &id);
    EXPECT_EQ(id.Get(), "0");
    EXPECT_EQ(ReadFile(dir / "home" / "NetBar.dat"), "mine");
}

TEST(ChannelFile, InstallFailsWhereNoFolderCanBeMade) {
    TempDir dir;
    WriteFile(dir / "plain-file", "x");
    // The install folder is a regular file, so nothing can be made below it.
    EXPECT_FALSE(wf::InstallChannelFile((dir / "plain-file").string() + "/"));
}

TEST(ChannelFile, RoundTripWithAnyKeyAndTextLongerThanTheKey) {
    TempDir dir;
    std::string folder = dir.str() + "/";
    wf::ChannelKey key;
    // Key bytes 0x80, 0x85, 0x8A and so on, unlike the built-in key; the text goes through the
    // overload that takes a key.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i * 5);
    const std::string text = "channel-\xC3\xA9-0123456789-abcdefghijklmnop";  // 40 bytes: the key wraps
    auto bytes = wf::EncodeChannelFile(text, key);
    ASSERT_TRUE(bytes.has_value());
    std::filesystem::create_directories(folder + "ini/english");
    WriteFile(wf::ChannelFilePath(folder), *bytes);
    wf::ChannelId id;
    wf::ReadChannelId(folder, key, &id);
    EXPECT_EQ(id.Get(), text);
}

TEST(ChannelFile, ReadTable) {
    struct Case {
        const char* name;
        bool present;
        std::string bytes;
        std::string expected;  // the id after reading, starting from "before"
    };
    std::string abc = "abc";
    wf::XorChannelText(&abc, Key());
    std::string withZero("ab\0cd", 5);  // the id ends at the first zero byte
    wf::XorChannelText(&withZero, Key());
    // Each case runs in its own folder and starts from the id "before"; a length byte of 10 with
    // three bytes behind it is too short, and a length of 2 reads only "ab" of "abc".
    const Case cases[] = {
        {"length byte 0 gives an empty id", true, std::string(1, '\0'), ""},
        {"missing file keeps the id", false, "", "before"},
        {"empty file keeps the id", true, "", "before"},
        {"short file keeps the id", true, std::string(1, '\x0A') + abc, "before"},
        {"three bytes", true, std::string(1, '\x03') + abc, "abc"},
        {"bytes after the length are ignored", true, std::string(1, '\x02') + abc, "ab"},
        {"zero byte ends the id", true, std::string(1, '\x05') + withZero, "ab"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string folder = dir.str() + "/";
        if (c.present) {
            std::filesystem::create_directories(folder + "ini/english");
            WriteFile(wf::ChannelFilePath(folder), c.bytes);
        }
        wf::ChannelId id;
        id.Set("before");
        wf::ReadChannelId(folder, Key(), &id);
        EXPECT_EQ(id.Get(), c.expected) << c.name;
    }
}

TEST(ChannelFile, AShorterFileDoesNotPickUpBytesOfAnEarlierOne) {
    TempDir dir;
    std::string folder = dir.str() + "/";
    std::filesystem::create_directories(folder + "ini/english");
    wf::ChannelId id;
    // The second file is shorter than the first at the same path; only its own two characters may
    // come back.
    WriteFile(wf::ChannelFilePath(folder), *wf::EncodeChannelFile("LONGCHANNEL", Key()));
    wf::ReadChannelId(folder, Key(), &id);
    ASSERT_EQ(id.Get(), "LONGCHANNEL");
    WriteFile(wf::ChannelFilePath(folder), *wf::EncodeChannelFile("AB", Key()));
    wf::ReadChannelId(folder, Key(), &id);
    EXPECT_EQ(id.Get(), "AB");
}

TEST(ChannelFormat, EncodeRefusesWhatTheInstallerCouldNotWrite) {
    // A character equal to a key byte scrambles to zero, which the file cannot hold.
    std::string zeroAtFirst(1, static_cast<char>(Key()[0]));  // scrambles to a zero byte
    std::string zeroAtThird = "ab" + std::string(1, static_cast<char>(Key()[2]));
    EXPECT_FALSE(wf::EncodeChannelFile("", Key()).has_value());
    // 256 characters are refused because the length must fit the one leading byte; 255 is the
    // longest.
    EXPECT_FALSE(wf::EncodeChannelFile(std::string(256, 'a'), Key()).has_value());
    EXPECT_FALSE(wf::EncodeChannelFile(zeroAtFirst, Key()).has_value());
    EXPECT_FALSE(wf::EncodeChannelFile(zeroAtThird, Key()).has_value());
    auto longest = wf::EncodeChannelFile(std::string(255, '!'), Key());
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->size(), 256u);
    EXPECT_EQ(static_cast<unsigned char>((*longest)[0]), 255u);
    // Bytes 1 and 23 both scramble '!' with the key's first byte, so the key repeats within the
    // text.
    EXPECT_EQ(static_cast<unsigned char>((*longest)[1]), static_cast<unsigned char>('!' ^ Key()[0]));
    EXPECT_EQ(static_cast<unsigned char>((*longest)[23]), static_cast<unsigned char>('!' ^ Key()[0]));
}

TEST(ChannelFormat, GeneratorRefusesATextItCannotStore) {
    TempDir dir;
    std::string tool = (testsupport::BuildDir() / "bin/morvane-make-channel-dat").string();
    std::string out = (dir / "channel.dat").string();
    std::string bad(1, static_cast<char>(Key()[0]));
    // The tool must exit with 1 and leave no output file for a text it cannot store.
    int status = std::system(("'" + tool + "' '" + bad + "' '" + out + "' 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(std::filesystem::exists(out));
    status = std::system(("'" + tool + "' 'ORV0042' '" + out + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // For a good text it must write exactly what EncodeChannelFile makes.
    EXPECT_EQ(ReadFile(out), *wf::EncodeChannelFile("ORV0042", Key()));
}

TEST(ChannelId, ReadersSeeWholeValuesWhileItIsReplaced) {
    wf::ChannelId id;
    const std::string a(200, 'a'), b(300, 'b');
    id.Set(a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // Three readers copy the id without pause while the main thread alternates 20000 times
        // between 200 a's and 300 b's; any other value counts as torn.
        readers.emplace_back([&] {
            while (!stop) {
                std::string v = id.Get();
                if (v != a && v != b) ++torn;
            }
        });
    }
    for (int i = 0; i < 20000; ++i) id.Set(i % 2 ? a : b);
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}
