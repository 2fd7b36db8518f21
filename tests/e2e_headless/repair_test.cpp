// Repairs of single entries of real 7z archives, fetched from nginx hosts: only the damaged
// blocks' bytes are asked for, and the tree equals the archive's afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <functional>
#include <sstream>
#include <cstdio>

#include "extract/format/block_layout.h"
#include "tests/down/nginx_server.h"
#include "tests/e2e_headless/install_fixture.h"
#include "tests/support/child_process.h"

namespace e2e {
namespace {

using std::chrono::seconds;

// The archive's path on the primary host. The CDN path below has no language folder.
// NewArchiveRequests checks both paths on every nginx host, so a request counts whichever host and
// path served it.
constexpr const char* kPrimaryArchive = "/en_my/1/morvane.7z";
constexpr const char* kCdnArchive = "/1/morvane.7z";

// Runs 7zz in `folder`, its output to `output`.
bool Run7zz(const fs::path& folder, const std::vector<std::string>& args, const fs::path& output) {
    // Each argument is shell-quoted, and 7zz runs after the cd, so a relative argument such as "."
    // names that folder's contents. Stdout is redirected to `output`. Only exit status 0 within
    // the two-minute limit counts as success.
    std::string command = "cd " + testsupport::ShellQuoted(folder.string()) + " && 7zz";
    for (const std::string& a : args) command += " " + testsupport::ShellQuoted(a);
    return testsupport::RunShell(command + " >" + testsupport::ShellQuoted(output.string()), std::chrono::minutes(2)) ==
           0;
}

// A modification time as seconds plus nanoseconds. The defaulted == compares both fields, so a
// rewrite that lands in the same second still shows as a change. Stamp{} (0, 0) stands for an
// entry that is absent when times are compared.
struct Stamp {
    std::int64_t sec = 0, nsec = 0;
    bool operator==(const Stamp&) const = default;
};

// Every entry below `root` (links not followed): its kind and bytes (a link's target), and its time.
struct Tree {
    // Maps each relative path to a description of its kind, size, hash, permission bits or link
    // target. Two equal maps mean the same entries with the same bytes and modes.
    std::map<std::string, std::string> content;
    std::map<std::string, Stamp> times;
};

// Relative paths listed in `skip` are left out together with everything below them. Every other
// entry is described from lstat, so a link is described as itself rather than as its target. A
// file's description holds its size, the std::hash of its bytes and its permission bits, so one
// flipped byte or a changed mode makes two trees differ. Both trees compared in a run are read by
// the same process, so their hash values are comparable.
Tree ReadTree(const fs::path& root, const std::set<std::string>& skip) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (skip.count(rel) != 0) {
            // Without this, a skipped folder's contents (such as tmp_download) would still be
            // listed under their own paths.
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        // lstat rather than stat, so that a link's own type and time are read and not those of the
        // file it points to.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            what = "link:" + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            what = "folder";
        } else {
            const std::string bytes = testsupport::ReadFile(it->path());
            what = "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                   std::to_string(std::hash<std::string>{}(bytes)) + " mode " + std::to_string(st.st_mode & 0777);
        }
        tree.content[rel] = what;
        // The time is kept with nanoseconds, so a rewrite that only matches to the second is
        // caught by the time checks.
        tree.times[rel] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    return tree;
}

// Both ends are included, as in an HTTP Range header. For example, "bytes=32-1055" covers 1024
// bytes.
struct ByteRange {
    std::uint64_t first = 0, last = 0;  // inclusive
};

// "bytes=A-B" as nginx logged it; none for anything else.
std::optional<ByteRange> ParseRange(const std::string& header) {
    // Both numbers must be present. An empty header or an open range such as "bytes=100-" gives
    // nullopt, and callers treat that as a fetch of the whole archive.
    unsigned long long a = 0, b = 0;
    if (std::sscanf(header.c_str(), "bytes=%llu-%llu", &a, &b) != 2) return std::nullopt;
    return ByteRange{a, b};
}

// One archive made by 7zz with `switches` from the demo game and a few entries of every shape.
struct ArchiveKind {
    // A label for SCOPED_TRACE. `switches` are passed to 7zz after "a -bd -y": -snl stores links
    // as links, and -ms=1m limits the solid block size, so the 2 MiB entry splits the archive into
    // several blocks.
    const char* label;
    std::vector<std::string> switches;
    std::size_t blocks;  // 1, or at least this many
};

// Each path in `changed` gets the byte at its midpoint XORed. Each path in `removed` is deleted.
// `early` is checked only on a one-block archive, where the repair must fetch fewer bytes than the
// whole archive.
struct Damage {
    const char* label;
    std::vector<std::string> changed;  // a byte flipped in each
    std::vector<std::string> removed;
    bool early = false;  // near the start of a block of one: only a part of it is fetched
};

// Adds three nginx hosts, with optional extra configuration, on top of InstallFixture's own hosts.
// It also tracks, per host and archive path, how many logged requests have already been counted.
class Repair : public InstallFixture {
protected:
    // The game's tree: the demo game, a large incompressible entry between small ones, an empty
    // file, an empty folder and a link.
    void MakeGame(const fs::path& game) {
        fs::create_directories(game);
        fs::copy(DemoSite() / ".build/game", game, fs::copy_options::recursive);
        fs::create_directories(game / "data/sub");
        fs::create_directories(game / "data/emptydir");
        // A 2 MiB (2 << 20) entry of patterned bytes.
        testsupport::WriteFile(game / "data/m_big.bin", testsupport::PatternBytes(2 << 20, 11));
        // The name prefixes sort each small file before or after m_big.bin. The test still reads
        // the real archive order from 7zz's listing rather than assuming it.
        for (const char* name : {"a_first", "b_second", "n_after", "o_after2", "z_last"}) {
            testsupport::WriteFile(game / "data" / (std::string(name) + ".txt"), std::string(name) + " of the game\n");
        }
        testsupport::WriteFile(game / "data/sub/s.txt", "below\n");
        testsupport::WriteFile(game / "data/empty.txt", "");
        // The relative target resolves inside data/, so the link points at an entry of the game.
        fs::create_symlink("n_after.txt", game / "data/link.txt");
    }

    void StartNginx(const fs::path& site, const std::string& extra) {
        const fs::path& certs = testsupport::TestCertDir();
        // Three servers with the same site, certificate and extra directives. With "max_ranges
        // 0;", nginx ignores Range headers and answers with the whole file.
        for (int i = 0; i < 3; ++i) {
            nginx_.push_back(std::make_unique<downtest::NginxServer>(
                downtest::NginxOptions{site, certs / "server.pem", certs / "server.key", extra}));
        }
        const std::string p1 = std::to_string(nginx_[0]->port()), p2 = std::to_string(nginx_[1]->port()),
                          p3 = std::to_string(nginx_[2]->port());
        // setenv overwrites existing values, so the installer now reaches these servers, including
        // any host settings made earlier. The CDN is named as localhost and the other two as
        // 127.0.0.1.
        setenv("MORVANE_PRIMARY_HOST", ("127.0.0.1:" + p1).c_str(), 1);
        setenv("MORVANE_CDN_HOST", ("localhost:" + p2).c_str(), 1);
        setenv("MORVANE_SECONDARY_HOST", ("127.0.0.1:" + p3).c_str(), 1);
        setenv("MORVANE_SECONDARY_FRAGMENT", (":" + p3 + "/").c_str(), 1);
    }

    // The archive's requests over the three nginx hosts since the last call.
    std::vector<downtest::AccessRecord> NewArchiveRequests() {
        std::vector<downtest::AccessRecord> fresh;
        for (std::size_t s = 0; s < nginx_.size(); ++s) {
            for (const char* uri : {kPrimaryArchive, kCdnArchive}) {
                // The reference creates a zero count on the first lookup. Records before `seen`
                // were returned by an earlier call, and only newer GET records are added.
                std::size_t& seen = seen_[{s, uri}];
                const std::vector<downtest::AccessRecord> all = nginx_[s]->Requests(uri);
                for (std::size_t i = seen; i < all.size(); ++i) {
                    if (all[i].method == "GET") fresh.push_back(all[i]);
                }
                // Moves the mark past every record read, including non-GET ones, so the next call
                // returns only later requests.
                seen = all.size();
            }
        }
        return fresh;
    }

    std::vector<std::unique_ptr<downtest::NginxServer>> nginx_;
    // Per (index into nginx_, archive path): the number of access records already returned.
    std::map<std::pair<std::size_t, std::string>, std::size_t> seen_;
};

// The second kind must produce at least two blocks, which lets the test check that only the
// damaged blocks are fetched.
const ArchiveKind kKinds[] = {
    {"one block", {"-mmt=8", "-snl"}, 1},
    {"several blocks", {"-mmt=8", "-snl", "-ms=1m"}, 2},
};

// The last four cases remove entries that may hold no data (empty file, link, empty folder). Such
// entries have no Block value in the listing, so they add no block unless the link rule in the
// test adds one.
const Damage kDamages[] = {
    {"the first entry", {"data/a_first.txt"}, {}, true},
    {"an entry after the large one", {"data/n_after.txt"}, {}},
    {"the last entry", {"readme.txt"}, {}},
    {"two entries of one block", {"data/o_after2.txt", "data/sub/s.txt"}, {}},
    {"the large entry and a missing one after it", {"data/m_big.bin"}, {"data/z_last.txt"}},
    {"a missing empty file", {}, {"data/empty.txt"}},
    {"a missing link", {}, {"data/link.txt"}},
    {"a missing empty folder", {}, {"data/emptydir"}},
};

// The blocks whose packed bytes `range` reaches into.
std::set<int> BlocksWithin(const extract::SevenZipHeaders& headers, ByteRange range) {
    // Pack streams begin after the 32-byte start header of the 7z format, at packPos, and follow
    // one another in order of packSizes. Stream i is taken as block i. For example, with packPos 0
    // and sizes {100, 50}, block 0 spans 32..131 and block 1 spans 132..181, so the range 120-140
    // gives {0, 1}.
    std::set<int> blocks;
    std::uint64_t start = 32 + headers.packPos;
    for (std::size_t i = 0; i < headers.packSizes.size(); ++i) {
        const std::uint64_t end = start + headers.packSizes[i];
        if (range.first < end && range.last >= start) blocks.insert(static_cast<int>(i));
        start = end;
    }
    return blocks;
}

TEST_F(Repair, EveryKindOfDamageIsRepairedFetchingOnlyTheBlocksThatHeldIt) {
    for (const ArchiveKind& kind : kKinds) {
        SCOPED_TRACE(kind.label);
        const fs::path work = dir_.path() / "work";
        // Each kind starts from an empty work folder and builds its own archive and install.
        fs::remove_all(work);
        const fs::path game = work / "game", site = work / "site", archive = work / "game.7z";
        ASSERT_NO_FATAL_FAILURE(MakeGame(game));
        std::vector<std::string> args{"a", "-bd", "-y"};
        args.insert(args.end(), kind.switches.begin(), kind.switches.end());
        // The absolute archive path plus ".", so the entries are stored relative to the game
        // folder.
        args.insert(args.end(), {archive.string(), "."});
        ASSERT_TRUE(Run7zz(game, args, work / "7zz.out"));
        const std::optional<extract::SevenZipHeaders> headers = extract::ReadSevenZipHeaders(archive.string());
        ASSERT_TRUE(headers);
        // A one-block kind must give exactly one folder. Otherwise the count is only a lower
        // bound, since 7zz chooses where blocks split.
        if (kind.blocks == 1) {
            ASSERT_EQ(headers->folders.size(), 1u);
        } else {
            ASSERT_GE(headers->folders.size(), kind.blocks);
        }
        // Entry paths in archive order, to find the block of each.
        std::map<std::string, int> blockOf;
        std::vector<std::string> order;  // every entry, in archive order
        {
            // The -slt listing gives a "Path = " line for the archive itself first, then one per
            // entry, each followed by its properties.
            ASSERT_TRUE(Run7zz(work, {"l", "-slt", archive.string()}, work / "listing.txt"));
            std::istringstream in(testsupport::ReadFile(work / "listing.txt"));
            std::string line, path;
            for (; std::getline(in, line);) {
                if (line.rfind("Path = ", 0) == 0 && line.substr(7) != archive.string()) {
                    path = line.substr(7);
                    order.push_back(path);
                }
                // A "Block = " line belongs to the last Path read. An empty value (size 8) means
                // the entry holds no data, so it gets no entry in blockOf.
                if (line.rfind("Block = ", 0) == 0 && line.size() > 8) blockOf[path] = std::stoi(line.substr(8));
            }
        }

        CopySite(DemoSite(), site);
        // The site is made to serve this archive, and the fixture's hosts then carry the first,
        // full install that every damage below is repaired back to.
        ServeListedArchive(site, testsupport::ReadFile(archive));
        StartHosts(site);
        fs::remove_all(install_);
        RunResult install = RunInstaller(install_.string(), seconds(120));
        ASSERT_EQ(install.exitCode, 0) << install.output;
        // Left out of every tree comparison, as the archive has no such entries.
        const std::set<std::string> others{"tmp_download", "played.txt"};
        Tree original = ReadTree(install_, others);
        // Every entry of the game must be installed with equal content. The install may hold more
        // entries than the game, but not fewer or different ones.
        for (const auto& [path, what] : ReadTree(game, {}).content) {
            EXPECT_EQ(original.content.count(path) ? original.content.at(path) : "missing", what) << path;
        }

        // Each pass uses fresh nginx hosts. seen_ is cleared because the new servers' indexes and
        // logs start over. The install carries over between damages, since each repair must leave
        // it whole for the next one.
        for (const char* extra : {"", "max_ranges 0;"}) {
            nginx_.clear();
            seen_.clear();
            StartNginx(site, extra);
            const bool ranges = *extra == '\0';
            for (const Damage& damage : kDamages) {
                SCOPED_TRACE(std::string(damage.label) + (ranges ? "" : ", a host that ignores ranges"));
                std::set<int> damagedBlocks;
                for (const std::string& path : damage.changed) {
                    std::string bytes = testsupport::ReadFile(install_ / path);
                    ASSERT_FALSE(bytes.empty());
                    // Flipping the middle byte keeps the size but changes the hash. The ASSERT
                    // above rules out an empty file, which has no middle byte.
                    bytes[bytes.size() / 2] ^= 0x5A;
                    testsupport::WriteFile(install_ / path, bytes);
                    damagedBlocks.insert(blockOf.at(path));
                }
                for (const std::string& path : damage.removed) {
                    ASSERT_TRUE(fs::remove(install_ / path));
                    // Removed entries with no block, such as the empty file, add nothing here.
                    if (blockOf.count(path) != 0) damagedBlocks.insert(blockOf.at(path));
                }
                // libarchive reads a link's target as it reads the entry, and from then on decodes
                // every entry up to the last one read: a link before the damage has its block and
                // those up to the damage's read too.
                std::size_t lastDamaged = 0;
                // lastDamaged becomes the archive index of the last changed or removed entry, or
                // stays 0.
                for (std::size_t i = 0; i < order.size(); ++i) {
                    for (const auto* list : {&damage.changed, &damage.removed}) {
                        if (std::find(list->begin(), list->end(), order[i]) != list->end()) lastDamaged = i;
                    }
                }
                const std::string link = "data/link.txt";
                // If the link is not listed, linkAt equals order.size(), and neither branch below
                // applies.
                const auto linkAt = std::find(order.begin(), order.end(), link) - order.begin();
                if (!damagedBlocks.empty() && static_cast<std::size_t>(linkAt) < lastDamaged) {
                    // A link before the damage widens the expected set to every block from the
                    // link's block up to the highest damaged one. For example, a link in block 0
                    // and damage in block 2 give {0, 1, 2}.
                    for (int b = blockOf.at(link); b <= *damagedBlocks.rbegin(); ++b) damagedBlocks.insert(b);
                } else if (damagedBlocks.empty() && static_cast<std::size_t>(linkAt) < lastDamaged) {
                    damagedBlocks.insert(blockOf.at(link));
                }
                // Drops every request made so far, including those of the install, so the requests
                // read after the repair are the repair's alone.
                NewArchiveRequests();
                RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(120));
                EXPECT_EQ(repair.exitCode, 0) << repair.output;
                EXPECT_NE(repair.output.find("Repaired: the game is whole."), std::string::npos) << repair.output;

                const Tree after = ReadTree(install_, others);
                EXPECT_EQ(after.content, original.content);
                // Untouched entries keep their times; a rewritten one gets the archive's.
                for (const auto& [path, stamp] : original.times) {
                    // Directories are left out of the time check, since removing or recreating an
                    // entry inside a folder changes the folder's own time.
                    if (fs::is_directory(install_ / path)) continue;  // a folder's time moves with its entries
                    if (fs::is_symlink(install_ / path) &&
                        std::find(damage.removed.begin(), damage.removed.end(), path) != damage.removed.end()) {
                        // Updates `original`, so that later damages compare this link against its
                        // new time.
                        original.times[path] = after.times.at(path);  // a link made again is dated now
                        continue;
                    }
                    // A missing entry reads as Stamp{}, which fails unless the original time was
                    // also zero.
                    EXPECT_EQ(after.times.count(path) ? after.times.at(path) : Stamp{}, stamp) << path;
                }

                const std::vector<downtest::AccessRecord> requests = NewArchiveRequests();
                ASSERT_FALSE(requests.empty());
                std::set<int> fetchedBlocks;
                bool whole = false;
                std::string asked;
                for (const downtest::AccessRecord& r : requests) {
                    // Every logged range and status goes into the failure message, so a wrong
                    // block set shows what was asked for.
                    asked += r.range + " " + std::to_string(r.status) + "\n";
                    const std::optional<ByteRange> range = ParseRange(r.range);
                    // A request without a two-number range, or one answered with 200, brought the
                    // whole archive.
                    if (!range || r.status == 200) {
                        whole = true;
                        continue;
                    }
                    EXPECT_EQ(r.status, 206) << r.range;
                    // Each partial answer adds the blocks its range overlaps, so the set can be
                    // compared exactly with the damaged blocks.
                    for (int block : BlocksWithin(*headers, *range)) fetchedBlocks.insert(block);
                }
                if (ranges) {
                    EXPECT_FALSE(whole) << repair.output;
                    unsigned long long fetched = 0, size = 0;
                    // The repair reports "Fetched N bytes of the archive's M". M must equal the
                    // archive's real size.
                    const std::size_t said = repair.output.find("Fetched ");
                    ASSERT_NE(said, std::string::npos) << repair.output;
                    ASSERT_EQ(std::sscanf(repair.output.c_str() + said, "Fetched %llu bytes of the archive's %llu",
                                          &fetched, &size),
                              2)
                        << repair.output;
                    EXPECT_EQ(size, fs::file_size(archive));
                    // Damage near the start of the only block must leave part of that block
                    // unfetched.
                    if (damage.early && kind.blocks == 1) EXPECT_LT(fetched, size) << repair.output;
                    // Exact equality: a missing block and an extra block both fail.
                    EXPECT_EQ(fetchedBlocks, damagedBlocks) << repair.output << asked;
                } else {
                    // With ranges ignored, nginx answers with 200, so a whole fetch must show up.
                    EXPECT_TRUE(whole) << repair.output;
                }
            }
        }
        // Stops this kind's servers before the next kind builds and serves a new archive.
        nginx_.clear();
        hosts_.clear();
    }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Hosts that serve another archive than the installed one under the same version: its header
// does not list the damaged entry as the manifest has it, so the whole archive is fetched (and
// the repair says the game is still damaged, since the hosts' file is not the installed one).
TEST_F(Repair, AHeaderThatDoesNotMatchTheInstallFetchesTheWholeArchive) {
    // The two archives differ only in data/n_after.txt. The install comes from the first; the
    // nginx hosts serve the second.
    const fs::path work = dir_.path() / "work", game = work / "game";
    ASSERT_NO_FATAL_FAILURE(MakeGame(game));
    ASSERT_TRUE(Run7zz(game, {"a", "-bd", "-y", "-snl", (work / "first.7z").string(), "."}, work / "7zz.out"));
    testsupport::WriteFile(game / "data/n_after.txt", "another version of the file, longer\n");
    ASSERT_TRUE(Run7zz(game, {"a", "-bd", "-y", "-snl", (work / "second.7z").string(), "."}, work / "7zz.out"));

    const fs::path site = work / "site", other = work / "other";
    CopySite(DemoSite(), site);
    ServeListedArchive(site, testsupport::ReadFile(work / "first.7z"));
    StartHosts(site);
    RunResult install = RunInstaller(install_.string(), seconds(120));
    ASSERT_EQ(install.exitCode, 0) << install.output;

    CopySite(DemoSite(), other);
    ServeListedArchive(other, testsupport::ReadFile(work / "second.7z"));
    // StartNginx resets the host environment variables, so the repair reaches the servers of the
    // second archive instead of the fixture's hosts.
    StartNginx(other, "");
    testsupport::WriteFile(install_ / "data/n_after.txt", "damaged\n");
    RunResult repair = RunHeadless({"--repair", install_.string()}, seconds(120));
    // Exit status 1 together with the "Still damaged" message: the fetched archive cannot restore
    // the installed version.
    EXPECT_EQ(repair.exitCode, 1) << repair.output;
    EXPECT_NE(repair.output.find("Fetching the whole archive: the archive's data/n_after.txt is not the installed "
                                 "version's."),
              std::string::npos)
        << repair.output;
    EXPECT_NE(repair.output.find("Still damaged after the repair."), std::string::npos) << repair.output;
    bool whole = false;
    // Any answer of 200 means the whole archive was sent.
    for (const downtest::AccessRecord& r : NewArchiveRequests()) whole = whole || r.status == 200;
    EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace e2e
