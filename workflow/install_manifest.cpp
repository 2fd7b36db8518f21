#include "workflow/install_manifest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/beneath.h"
#include "platform/file_replace.h"

namespace workflow {
namespace {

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

std::string Time(const timespec& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(t.tv_sec), static_cast<long>(t.tv_nsec));
    return text;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// Whole-field numbers only: a damaged line must not pass as a smaller value.
bool Number(const std::string& text, int base, std::uint64_t* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char* end = nullptr;
    *out = std::strtoull(text.c_str(), &end, base);
    return *end == '\0';
}

bool ParseTime(const std::string& text, timespec* out) {
    std::size_t dot = text.find('.');
    std::uint64_t sec = 0, nsec = 0;
    if (dot == std::string::npos || !Number(text.substr(0, dot), 10, &sec) || !Number(text.substr(dot + 1), 10, &nsec) ||
        nsec >= 1000000000) {
        return false;
    }
    out->tv_sec = static_cast<time_t>(sec);
    out->tv_nsec = static_cast<long>(nsec);
    return true;
}

bool ParseLine(const std::vector<std::string>& f, InstallManifest* m) {
    const std::string& kind = f[0];
    std::uint64_t a = 0, b = 0, c = 0;
    if (kind == "version" && f.size() == 2) {
        m->version = f[1];
    } else if (kind == "installed" && f.size() == 2) {
        if (!Number(f[1], 10, &a)) return false;
        m->installedAt = static_cast<std::int64_t>(a);
    } else if (kind == "package" && f.size() == 4) {
        std::optional<std::string> name = Unescape(f[3]);
        if (!Number(f[1], 16, &a) || !Number(f[2], 10, &b) || !name || a > 0xFFFFFFFFu) return false;
        m->packages.push_back({*name, b, static_cast<std::uint32_t>(a)});
    } else if (kind == "folder" && f.size() == 4) {
        extract::WrittenEntry e;
        e.kind = extract::EntryKind::kFolder;
        std::optional<std::string> path = Unescape(f[3]);
        if (!Number(f[1], 8, &a) || !ParseTime(f[2], &e.modified) || !path) return false;
        e.mode = static_cast<std::uint32_t>(a);
        e.path = *path;
        m->entries.push_back(std::move(e));
    } else if (kind == "file" && f.size() == 6) {
        extract::WrittenEntry e;
        std::optional<std::string> path = Unescape(f[5]);
        if (!Number(f[1], 10, &a) || !Number(f[2], 8, &b) || !ParseTime(f[3], &e.modified) || !Number(f[4], 16, &c) ||
            c > 0xFFFFFFFFu || !path) {
            return false;
        }
        e.size = a;
        e.mode = static_cast<std::uint32_t>(b);
        e.digest = static_cast<std::uint32_t>(c);
        e.path = *path;
        m->entries.push_back(std::move(e));
    } else if ((kind == "symlink" || kind == "hardlink") && f.size() == 3) {
        extract::WrittenEntry e;
        e.kind = kind == "symlink" ? extract::EntryKind::kSymlink : extract::EntryKind::kHardlink;
        std::optional<std::string> path = Unescape(f[1]), target = Unescape(f[2]);
        if (!path || !target) return false;
        e.path = *path;
        e.linkTarget = *target;
        m->entries.push_back(std::move(e));
    } else if (kind == "version" || kind == "installed" || kind == "package" || kind == "folder" || kind == "file" ||
               kind == "symlink" || kind == "hardlink") {
        return false;  // a known kind with the wrong number of fields
    }
    return true;
}

}  // namespace

std::string FormatManifest(const InstallManifest& m) {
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
            case extract::EntryKind::kOther:
                break;
        }
    }
    return out;
}

std::optional<InstallManifest> ParseManifest(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kManifestHeader) return std::nullopt;
    InstallManifest m;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (!ParseLine(Fields(line), &m)) return std::nullopt;
    }
    return m;
}

bool WriteManifest(const std::string& statusFolder, const InstallManifest& manifest) {
    platform::UniqueFd folder = platform::OpenFolder(statusFolder);
    return folder && platform::ReplaceFileBeneath(folder.Get(), kManifestFileName, FormatManifest(manifest), 0644);
}

std::optional<InstallManifest> ReadManifest(const std::string& installFolder) {
    platform::UniqueFd folder = platform::OpenFolder(installFolder);
    std::string text;
    if (!folder ||
        !platform::ReadWholeBeneath(folder.Get(), std::string("tmp_download/") + kManifestFileName, &text)) {
        return std::nullopt;
    }
    return ParseManifest(text);
}

}  // namespace workflow
