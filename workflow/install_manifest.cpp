/*
 * Writes and reads the install manifest, a tab-separated text with a header line, one version
 * line, one installed line, then package lines and one line per written folder, file, symlink or
 * hardlink. FormatManifest percent-escapes every text field, and WriteManifest replaces the file
 * in the status folder with that text. Reading goes one way: ParseManifestText takes a whole
 * string, while LoadManifest reads tmp_download/ under the install folder in 64 KiB chunks; both
 * hand lines through FeedLines to ManifestParser. The parser keeps the first failure in the shared
 * ManifestLoad and empties its manifest, so a load either holds a whole manifest or none.
 */
#include "workflow/install_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/beneath.h"
#include "platform/file_replace.h"
#include "platform/errno_text.h"

namespace workflow {
namespace {

// Control bytes, DEL and '%' itself become "%XX", so a tab or newline can never split a field or a
// line, and every '%' in the output starts a code; e.g. a tab gives "%09" and "%" gives "%25".
// Bytes of 0x80 and up pass unchanged.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Fails when a '%' is not followed by two more characters that strtoul reads whole in base 16;
// e.g. "a%4" and "%G1" give nullopt, "%25" gives "%".
std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        char hex[3] = {text[i + 1], text[i + 2], 0};
        char* end = nullptr;
        unsigned long value = std::strtoul(hex, &end, 16);
        if (end != hex + 2) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// Seconds, a dot and nanoseconds padded to nine digits, e.g. {5, 42} gives "5.000000042", the only
// form ParseTime reads back to the same value.
std::string Time(const timespec& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_nsec));
    return text;
}

// Splits at every tab, keeping empty fields: "" gives {""} and "a\t" gives {"a", ""}, so the
// result always has a first field.
std::vector<std::string> Fields(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// Whole-field numbers only: a damaged line must not pass as a smaller value.
bool Number(const std::string& text, int base, std::uint64_t* out) {
    // Tabs, newlines and other control bytes never reach here, so a space is the only whitespace
    // strtoull could skip; a sign is refused because strtoull would read "-1" as a huge value.
    // errno is cleared so an overflow shows as ERANGE, and "12x" fails because the end is not the
    // terminator.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    *out = std::strtoull(text.c_str(), &end, base);
    return *end == '\0' && errno != ERANGE;
}

// Both parts must be whole decimal numbers; "5.5" reads as 5 seconds and 5 nanoseconds, not half a
// second, so only Time's nine-digit form keeps its value.
bool ParseTime(const std::string& text, timespec* out) {
    std::size_t dot = text.find('.');
    std::uint64_t sec = 0, nsec = 0;
    if (dot == std::string::npos || !Number(text.substr(0, dot), 10, &sec) ||
        !Number(text.substr(dot + 1), 10, &nsec) || nsec >= 1000000000 || sec > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    out->tv_sec = static_cast<time_t>(sec);
    out->tv_nsec = static_cast<long>(nsec);
    return true;
}

// A path of the install: relative, with no step out of it and no NUL.
std::optional<std::string> InstallPath(const std::string& field) {
    // The NUL check comes after unescaping, since "%00" decodes to one.
    std::optional<std::string> path = Unescape(field);
    if (!path || path->empty() || path->front() == '/' || path->find('\0') != std::string::npos) return std::nullopt;
    for (std::size_t start = 0;;) {
        std::size_t slash = path->find('/', start);
        // Compares each slash-separated part with ".." as a whole: "a/../b" fails, while "a/..b"
        // passes.
        if (path->compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0) {
            return std::nullopt;
        }
        if (slash == std::string::npos) return path;
        start = slash + 1;
    }
}

bool KnownKind(const std::string& kind) {
    return kind == "version" || kind == "installed" || kind == "package" || kind == "folder" || kind == "file" ||
           kind == "symlink" || kind == "hardlink";
}

// A kind a later version may add: a lower-case word.
bool WordKind(const std::string& kind) {
    // At most 32 characters, a lower-case letter first, then letters, digits, '-' or '_'.
    if (kind.empty() || kind.size() > 32 || kind[0] < 'a' || kind[0] > 'z') return false;
    for (char c : kind) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    }
    return true;
}

// Reads a manifest line by line; the first failure sticks.
class ManifestParser {
public:
    // The load starts as read; every failure moves it away, which is what Ok and Finish test.
    explicit ManifestParser(ManifestLoad* load) : load_(load) { load_->status = ManifestStatus::kRead; }

    bool Line(std::string_view line) {
        ++number_;
        // The first line must match the header exactly, before the control-character test is
        // reached.
        if (number_ == 1) return line == kManifestHeader || Fail("not an install manifest");
        for (unsigned char c : line) {
            // Escape leaves no raw control byte but the tab separator, so one here means damage.
            if ((c < 0x20 && c != '\t') || c == 0x7F) return Fail("a control character");
        }
        std::vector<std::string> f = Fields(line);
        if (!KnownKind(f[0])) {
            // A line of an unknown word kind needs at least one field after the kind and is then
            // skipped without storing anything.
            return (WordKind(f[0]) && f.size() > 1) || Fail("not a manifest line");
        }
        return Parse(f);
    }

    // A failure already recorded stays, and this returns false. Trailing bytes with no newline are
    // counted as the next line, so the message names the line that was cut.
    bool Finish(bool endedWithLine) {
        if (load_->status != ManifestStatus::kRead) return false;
        if (!endedWithLine) {
            ++number_;
            return Fail("cut off in the middle of a line");
        }
        // No line at all; a text of only "\n" passes here but fails on the header instead.
        if (number_ == 0) return Fail("empty");
        if (!sawVersion_) return Fail("no version line");
        if (!sawInstalled_) return Fail("no installed line");
        return true;
    }

    // Counts the line first, so the reported number is the line over the bound.
    bool TooLong() {
        ++number_;
        return Fail("a line too long");
    }

    // Clears the manifest so a damaged load never carries the lines read before the failure.
    bool Fail(const char* why) {
        load_->status = ManifestStatus::kDamaged;
        load_->line = number_;
        load_->why = why;
        load_->manifest = {};
        return false;
    }

    // For outcomes of the whole file (missing, unreadable, too large), which have no line number.
    void Stop(ManifestStatus status, int error) {
        load_->status = status;
        load_->error = error;
        load_->manifest = {};
    }

    bool Ok() const { return load_->status == ManifestStatus::kRead; }

private:
    // Field counts per kind: version 2, installed 2, package 4 (hex digest, decimal size, name),
    // folder 4 (octal mode, time, path), file 6 (decimal size, octal mode, time, hex digest,
    // path), links 3 (path, target); these match what FormatManifest writes. A repeated version or
    // installed line fails.
    bool Parse(const std::vector<std::string>& f) {
        InstallManifest* m = &load_->manifest;
        const std::string& kind = f[0];
        std::uint64_t a = 0, b = 0, c = 0;
        if (kind == "version") {
            std::optional<std::string> version = f.size() == 2 ? Unescape(f[1]) : std::nullopt;
            if (!version || sawVersion_) return Fail(sawVersion_ ? "a second version line" : "a bad version line");
            m->version = *version;
            sawVersion_ = true;
        } else if (kind == "installed") {
            if (f.size() != 2 || !Number(f[1], 10, &a) || a > static_cast<std::uint64_t>(INT64_MAX) || sawInstalled_) {
                return Fail(sawInstalled_ ? "a second installed line" : "a bad installed line");
            }
            m->installedAt = static_cast<std::int64_t>(a);
            sawInstalled_ = true;
        } else if (kind == "package") {
            std::optional<std::string> name = f.size() == 4 ? InstallPath(f[3]) : std::nullopt;
            // Digests are bounded to 32 bits, as FormatManifest writes them with eight hex digits.
            if (!name || !Number(f[1], 16, &a) || !Number(f[2], 10, &b) || a > 0xFFFFFFFFu) {
                return Fail("a bad package line");
            }
            m->packages.push_back({*name, b, static_cast<std::uint32_t>(a)});
        } else if (kind == "folder") {
            extract::WrittenEntry e;
            e.kind = extract::EntryKind::kFolder;
            std::optional<std::string> path = f.size() == 4 ? InstallPath(f[3]) : std::nullopt;
            // Modes above 07777 fail, which keeps only permission and special bits.
            if (!path || !Number(f[1], 8, &a) || a > 07777 || !ParseTime(f[2], &e.modified)) {
                return Fail("a bad folder line");
            }
            e.mode = static_cast<std::uint32_t>(a);
            e.path = std::move(*path);
            m->entries.push_back(std::move(e));
        } else if (kind == "file") {
            extract::WrittenEntry e;
            std::optional<std::string> path = f.size() == 6 ? InstallPath(f[5]) : std::nullopt;
            if (!path || !Number(f[1], 10, &a) || !Number(f[2], 8, &b) || b > 07777 || !ParseTime(f[3], &e.modified) ||
                !Number(f[4], 16, &c) || c > 0xFFFFFFFFu) {
                return Fail("a bad file line");
            }
            e.size = a;
            e.mode = static_cast<std::uint32_t>(b);
            e.digest = static_cast<std::uint32_t>(c);
            e.path = std::move(*path);
            m->entries.push_back(std::move(e));
        } else {  // symlink, hardlink
            extract::WrittenEntry e;
            e.kind = kind == "symlink" ? extract::EntryKind::kSymlink : extract::EntryKind::kHardlink;
            std::optional<std::string> path = f.size() == 3 ? InstallPath(f[1]) : std::nullopt;
            std::optional<std::string> target = f.size() == 3 ? Unescape(f[2]) : std::nullopt;
            // A link target is only unescaped and checked for emptiness and NUL, not for steps out
            // of the install as paths are.
            if (!path || !target || target->empty() || target->find('\0') != std::string::npos) {
                return Fail(kind == "symlink" ? "a bad symlink line" : "a bad hardlink line");
            }
            e.path = std::move(*path);
            e.linkTarget = std::move(*target);
            m->entries.push_back(std::move(e));
        }
        return true;
    }

    ManifestLoad* load_;
    std::uint64_t number_ = 0;
    bool sawVersion_ = false;
    bool sawInstalled_ = false;
};

// Feeds the parser the complete lines of `chunk`, keeping a line cut by the chunk's end in
// `pending`; false once a line fails or grows past the bound.
bool FeedLines(ManifestParser& parser, std::string_view chunk, std::string* pending) {
    while (!chunk.empty()) {
        std::size_t end = chunk.find('\n');
        if (end == std::string_view::npos) {
            pending->append(chunk);
            // A partial line already past the bound fails at once, so pending cannot grow chunk
            // after chunk.
            return pending->size() <= kMaxManifestLineBytes || parser.TooLong();
        }
        bool ok;
        if (pending->empty()) {
            ok = end <= kMaxManifestLineBytes ? parser.Line(chunk.substr(0, end)) : parser.TooLong();
        } else {
            // The line began in an earlier chunk: its head is joined with this chunk's part before
            // the bound is tested.
            pending->append(chunk.substr(0, end));
            ok = pending->size() <= kMaxManifestLineBytes ? parser.Line(*pending) : parser.TooLong();
            pending->clear();
        }
        if (!ok) return false;
        // Drops the line and its newline.
        chunk.remove_prefix(end + 1);
    }
    return true;
}

}  // namespace

std::string FormatManifest(const InstallManifest& m) {
    // Written in the order the parser expects: header, version, installed, packages, then entries
    // in their stored order.
    std::string out = std::string(kManifestHeader) + "\n";
    out += "version\t" + Escape(m.version) + "\n";
    out += "installed\t" + std::to_string(m.installedAt) + "\n";
    char number[64];
    for (const ManifestPackage& p : m.packages) {
        std::snprintf(number, sizeof number, "package\t%08" PRIX32 "\t%" PRIu64 "\t", p.digest, p.size);
        out += number + Escape(p.name) + "\n";
    }
    for (const extract::WrittenEntry& e : m.entries) {
        switch (e.kind) {
            case extract::EntryKind::kFolder:
                std::snprintf(number, sizeof number, "folder\t%04o\t", e.mode);
                out += number + Time(e.modified) + "\t" + Escape(e.path) + "\n";
                break;
            case extract::EntryKind::kFile:
                std::snprintf(number, sizeof number, "file\t%" PRIu64 "\t%04o\t", e.size, e.mode);
                out += number + Time(e.modified);
                std::snprintf(number, sizeof number, "\t%08" PRIX32 "\t", e.digest);
                out += number + Escape(e.path) + "\n";
                break;
            case extract::EntryKind::kSymlink:
            case extract::EntryKind::kHardlink:
                out += e.kind == extract::EntryKind::kSymlink ? "symlink\t" : "hardlink\t";
                out += Escape(e.path) + "\t" + Escape(e.linkTarget) + "\n";
                break;
            // Entries of another kind are left out, as the parser has no line for them.
            case extract::EntryKind::kOther: break;
        }
    }
    return out;
}

ManifestLoad ParseManifestText(std::string_view text) {
    ManifestLoad load;
    ManifestParser parser(&load);
    // Checked before any parsing, so an oversized text costs no work.
    if (text.size() > kMaxManifestBytes) {
        parser.Stop(ManifestStatus::kTooLarge, 0);
        return load;
    }
    std::string pending;
    // When FeedLines fails the parser already holds the failure, and Finish would only leave it
    // standing.
    if (FeedLines(parser, text, &pending)) parser.Finish(pending.empty());
    return load;
}

std::optional<InstallManifest> ParseManifest(const std::string& text) {
    ManifestLoad load = ParseManifestText(text);
    if (load.status != ManifestStatus::kRead) return std::nullopt;
    return std::move(load.manifest);
}

bool WriteManifest(const std::string& statusFolder, const InstallManifest& manifest) {
    platform::UniqueFd folder = platform::OpenFolder(statusFolder);
    // False when the status folder cannot be opened or the replacement fails; the file is written
    // with mode 0644.
    return folder && platform::ReplaceFileBeneath(folder.Get(), kManifestFileName, FormatManifest(manifest), 0644);
}

ManifestLoad LoadManifest(const std::string& installFolder) {
    ManifestLoad load;
    ManifestParser parser(&load);
    platform::UniqueFd folder = platform::OpenFolder(installFolder);
    platform::UniqueFd file;
    if (folder) {
        // Non-blocking, so a FIFO put in its place cannot hold the reader.
        file = platform::OpenBeneath(folder.Get(), std::string("tmp_download/") + kManifestFileName,
                                     O_RDONLY | O_NONBLOCK);
    }
    struct stat st {};
    if (!file || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A second fstat runs only when the file is open, and it succeeds then, so a file that is
        // not regular reports EINVAL and is unreadable; ENOENT or ENOTDIR from the open counts as
        // missing.
        const int error = !file || ::fstat(file.Get(), &st) != 0 ? errno : EINVAL;
        parser.Stop(error == ENOENT || error == ENOTDIR ? ManifestStatus::kMissing : ManifestStatus::kUnreadable,
                    error);
        return load;
    }
    // The size is checked before reading, and the running total is checked again below in case the
    // file grows.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxManifestBytes) {
        parser.Stop(ManifestStatus::kTooLarge, 0);
        return load;
    }
    ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(1u << 16);
    std::string pending;
    std::uint64_t total = 0;
    for (;;) {
        ssize_t got = ::read(file.Get(), buffer.data(), buffer.size());
        // A read cut short by a signal is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            parser.Stop(ManifestStatus::kUnreadable, errno);
            return load;
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // The running total can pass the limit the earlier size check passed if the file grows
        // while it is read.
        if (total > kMaxManifestBytes) {  // it grew while read
            parser.Stop(ManifestStatus::kTooLarge, 0);
            return load;
        }
        if (!FeedLines(parser, std::string_view(buffer.data(), static_cast<std::size_t>(got)), &pending)) return load;
    }
    // Whatever is left in pending is a last line without its newline.
    parser.Finish(pending.empty());
    return load;
}

std::optional<InstallManifest> ReadManifest(const std::string& installFolder) {
    ManifestLoad load = LoadManifest(installFolder);
    if (load.status != ManifestStatus::kRead) return std::nullopt;
    return std::move(load.manifest);
}

std::string ManifestStatusText(const ManifestLoad& load) {
    switch (load.status) {
        case ManifestStatus::kRead: return "was read";
        case ManifestStatus::kMissing: return "is missing";
        case ManifestStatus::kUnreadable: return "cannot be read (" + platform::ErrnoText(load.error) + ")";
        case ManifestStatus::kTooLarge:
            // The limit is shown in whole MiB, rounded down by the shift.
            return "is damaged (larger than " + std::to_string(kMaxManifestBytes >> 20) + " MiB)";
        case ManifestStatus::kDamaged: return "is damaged (line " + std::to_string(load.line) + ": " + load.why + ")";
    }
    return "is damaged";
}

}  // namespace workflow
