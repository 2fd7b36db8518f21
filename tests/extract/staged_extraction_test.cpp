// Extraction staged while the archive still downloads, then moved into place: against the plain
// extraction of the same archives made by the real 7z, and every way the staged files must not
// be used.
#include "extract/during_download/staged_extraction.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract7z.h"
#include "tests/extract/seven_zip_tool.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using extract::StagedExtraction;
using extracttest::BuildSampleTree;
using extracttest::Make7z;
using extracttest::Recorder;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Every entry under `root` with what the extraction decides about it: a file's bytes, mode and
// time, a link's text, a folder's mode. Links are never followed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0);
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            what = "link:" + fs::read_symlink(it->path()).string();
        } else if (S_ISREG(st.st_mode)) {
            what = "file:" + std::to_string(st.st_mode & 07777) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
                   ReadFile(it->path());
        } else {
            what = "folder:" + std::to_string(st.st_mode & 07777);
        }
        all[it->path().lexically_relative(root).string()] = what;
    }
    return all;
}

// The entries where two snapshots differ, each with its start on either side.
std::vector<std::string> Differences(const std::map<std::string, std::string>& expected,
                                     const std::map<std::string, std::string>& actual) {
    std::vector<std::string> out;
    auto shown = [](const std::map<std::string, std::string>& m, const std::string& key) {
        auto it = m.find(key);
        return it == m.end() ? std::string("(none)") : it->second.substr(0, 40);
    };
    std::map<std::string, std::string> all = expected;
    all.insert(actual.begin(), actual.end());
    for (const auto& [key, value] : all) {
        if (shown(expected, key) != shown(actual, key) ||
            (expected.count(key) && actual.count(key) && expected.at(key) != actual.at(key))) {
            out.push_back(key + ": " + shown(expected, key) + " / " + shown(actual, key));
        }
    }
    return out;
}

// What `folder` holds, but for the staging folder's contents.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string name = e.path().lexically_relative(folder);
        if (name.rfind("tmp_download/staged/", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Serves ranges of `archive` as the host it downloads from would.
extract::FetchArchiveRange ServeRanges(const fs::path& archive) {
    auto bytes = std::make_shared<std::string>(ReadFile(archive));
    return [bytes](std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>* out) {
        if (offset > bytes->size() || length > bytes->size() - offset) return false;
        out->assign(bytes->begin() + static_cast<long>(offset), bytes->begin() + static_cast<long>(offset + length));
        return true;
    };
}

// Writes `bytes` into `temp` piece by piece with short pauses and renames it to `final` at the end.
class GrowingDownload {
public:
    GrowingDownload(std::string bytes, fs::path temp, fs::path final)
        : bytes_(std::move(bytes)), temp_(std::move(temp)), final_(std::move(final)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~GrowingDownload() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        std::ofstream out(temp_, std::ios::binary);
        constexpr std::size_t kStep = 64 * 1024;
        for (std::size_t done = 0; done < bytes_.size();) {
            const std::size_t n = std::min(kStep, bytes_.size() - done);
            out.write(bytes_.data() + done, static_cast<std::streamsize>(n));
            out.flush();
            done += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        out.close();
        fs::rename(temp_, final_);
    }
    std::string bytes_;
    fs::path temp_, final_;
    std::thread thread_;
};

class StagedExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildSampleTree(src);
        // Large enough to go round the window several times.
        WriteFile(src / "data" / "big.bin", PatternBytes(3u << 20, 11));
        fs::create_symlink("../docs/readme.txt", src / "data" / "readme-link");
        fs::create_directories(install);
        fs::create_directories(download);
    }
    fs::path Archive(const std::string& name, const std::vector<std::string>& switches) {
        fs::path archive = dir / name;
        std::vector<std::string> all{"-snl"};
        all.insert(all.end(), switches.begin(), switches.end());
        EXPECT_TRUE(Make7z(src, archive, all, {"."})) << name;
        return archive;
    }
    // What the plain extraction makes of `archive`.
    std::map<std::string, std::string> Plain(const fs::path& archive) {
        const fs::path out = dir / ("plain-" + archive.filename().string());
        EXPECT_EQ(extract::Extract7z(out.c_str(), archive.c_str(), nullptr), 0);
        return Snapshot(out);
    }
    std::unique_ptr<StagedExtraction> Stage(extract::FetchArchiveRange fetch) {
        StagedExtraction::Options options;
        options.archivePaths = {Temp().string(), Final().string()};
        options.stagingFolder = Staging();
        options.cacheFolder = download.string();
        options.window = 1u << 20;  // the least that leaves room for the reads
        options.fetch = std::move(fetch);
        return StagedExtraction::Start(std::move(options));
    }
    fs::path Temp() const { return download / "game.7z.kv!"; }
    fs::path Final() const { return download / "game.7z"; }
    std::string Staging() const { return (download / "staged").string() + "/"; }
    std::string Install() const { return install.string() + "/"; }

    testsupport::QuietDebug quiet;
    TempDir dir;
    fs::path src = dir / "src";
    fs::path install = dir / "install";
    fs::path download = install / "tmp_download";
};

TEST_F(StagedExtractionTest, StagesDuringTheDownloadAndMovesIntoPlaceAsThePlainExtractionWrites) {
    for (const auto& switches : {std::vector<std::string>{}, std::vector<std::string>{"-ms=1f", "-mx=3"}}) {
        SCOPED_TRACE(switches.empty() ? "one block" : "a block per file");
        fs::remove_all(install);
        fs::create_directories(download);
        // A folder of the game already there is merged, what else it holds stays.
        fs::create_directories(install / "docs");
        WriteFile(install / "docs" / "notes.txt", "the player's\n");
        const fs::path archive = Archive(switches.empty() ? "solid.7z" : "blocks.7z", switches);
        std::map<std::string, std::string> expected = Plain(archive);
        auto staged = Stage(ServeRanges(archive));
        ASSERT_NE(staged, nullptr);
        EXPECT_EQ(staged->TakeCacheDecoder(), nullptr);
        { GrowingDownload download(ReadFile(archive), Temp(), Final()); }
        // Before the check nothing new is in the install folder.
        EXPECT_EQ(Names(install), (std::vector<std::string>{"docs", "docs/notes.txt", "tmp_download",
                                                            "tmp_download/game.7z", "tmp_download/staged"}));
        Recorder recorder;
        std::string why;
        ASSERT_TRUE(staged->Finish(Final().string(), Install(), recorder, &why)) << why;
        staged.reset();
        fs::remove_all(download);
        const std::map<std::string, std::string> installed = Snapshot(install);
        ASSERT_EQ(installed.count("docs/notes.txt"), 1u);
        expected["docs/notes.txt"] = installed.at("docs/notes.txt");
        EXPECT_EQ(Differences(expected, installed), std::vector<std::string>{});
        // The same report as an extraction: the total, then every entry written.
        ASSERT_EQ(recorder.totals.size(), 1u);
        ASSERT_FALSE(recorder.completed.empty());
        EXPECT_EQ(recorder.completed.back(), recorder.totals[0]);
        EXPECT_EQ(recorder.written.size(), expected.size() - 1);
    }
}

// Every way the staged files must not be used: nothing of them reaches the install folder, and
// nothing of them is left once the staging ends.
TEST_F(StagedExtractionTest, StagedFilesAreDroppedWhereTheyCannotBeTrusted) {
    const fs::path archive = Archive("game.7z", {});
    // The same entries, one of them dated otherwise: the same blocks under another header.
    fs::last_write_time(src / "empty.txt", fs::file_time_type::clock::now() - std::chrono::hours(300));
    const fs::path other = Archive("other.7z", {});
    fs::create_directories(dir / "evil");
    WriteFile(dir / "evil" / "file.txt", "inside\n");
    fs::create_symlink("../../../outside.txt", dir / "evil" / "up");
    fs::create_symlink((dir / "outside.txt").string(), dir / "evil" / "absolute");
    const fs::path hostile = dir / "hostile.7z";
    const fs::path absolute = dir / "absolute.7z";
    ASSERT_TRUE(Make7z(dir / "evil", hostile, {"-snl"}, {"file.txt", "up"}));
    ASSERT_TRUE(Make7z(dir / "evil", absolute, {"-snl"}, {"absolute", "file.txt"}));
    // Refused by the plain extraction too.
    for (const fs::path& archive : {hostile, absolute}) {
        const fs::path out = dir / ("plain-" + archive.stem().string());
        EXPECT_EQ(extract::Extract7z(out.c_str(), archive.c_str(), nullptr), 4) << archive;
    }
    const extract::FetchArchiveRange ignoresRanges = [](std::uint64_t, std::uint64_t, std::vector<std::uint8_t>*) {
        return false;
    };
    struct Case {
        const char* name;
        fs::path downloaded;
        extract::FetchArchiveRange fetch;
        bool cacheDecoder;
        const char* why;
    } cases[] = {
        {"a host that ignores ranges", archive, ignoresRanges, true, "could not be fetched"},
        {"a header that differs", archive, ServeRanges(other), false, "headers differ"},
        {"a link out of the folder", hostile, ServeRanges(hostile), false, "staged extraction gave 4"},
        {"a link to an absolute path", absolute, ServeRanges(absolute), false, "staged extraction gave 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install);
        fs::create_directories(download);
        auto staged = Stage(c.fetch);
        ASSERT_NE(staged, nullptr);
        EXPECT_EQ(staged->TakeCacheDecoder() != nullptr, c.cacheDecoder);
        { GrowingDownload download(ReadFile(c.downloaded), Temp(), Final()); }
        Recorder recorder;
        std::string why;
        EXPECT_FALSE(staged->Finish(Final().string(), Install(), recorder, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_TRUE(recorder.written.empty());
        staged.reset();
        EXPECT_EQ(Names(install), (std::vector<std::string>{"tmp_download", "tmp_download/game.7z"}));
    }
    EXPECT_FALSE(fs::exists(dir / "outside.txt"));
}

TEST_F(StagedExtractionTest, AKillDuringStagingThenANewRunInstallsTheSameBytes) {
    const fs::path archive = Archive("game.7z", {});
    const std::map<std::string, std::string> expected = Plain(archive);
    const std::string bytes = ReadFile(archive);
    WriteFile(Temp(), bytes.substr(0, bytes.size() * 3 / 4));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto staged = Stage(ServeRanges(archive));
        pause();  // the rest of the archive never comes
        _exit(0);
    }
    // Killed once it has staged some of the files.
    bool stagedSome = false;
    for (int i = 0; i < 500 && !stagedSome; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stagedSome = fs::exists(download / "staged" / "game" / "bin" / "x86" / "game.bin");
    }
    EXPECT_TRUE(stagedSome);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // A file the killed run was writing, cut short, and one no archive holds.
    WriteFile(download / "staged" / "game" / "data" / "big.bin", "cut short");
    WriteFile(download / "staged" / "game" / "left-over.txt", "stale\n");

    fs::remove(Temp());
    auto staged = Stage(ServeRanges(archive));
    ASSERT_NE(staged, nullptr);
    { GrowingDownload download(bytes, Temp(), Final()); }
    Recorder recorder;
    std::string why;
    ASSERT_TRUE(staged->Finish(Final().string(), Install(), recorder, &why)) << why;
    staged.reset();
    EXPECT_FALSE(fs::exists(download / "staged"));
    fs::remove_all(download);
    EXPECT_EQ(Differences(expected, Snapshot(install)), std::vector<std::string>{});
}

}  // namespace
