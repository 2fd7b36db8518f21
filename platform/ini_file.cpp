/*
 * Reads and edits INI files as text, line by line, and keeps every untouched line and its line end
 * as it was. A read splits the file into lines and looks for the key in the sections whose name
 * matches. A write reads the whole file, builds the changed text with WithValue and replaces the
 * file whole. All writes run under one process-wide mutex, so two writes of this process never
 * interleave their read and their replace.
 */
#include "platform/ini_file.h"

#include <strings.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/beneath.h"
#include "platform/file_replace.h"

namespace platform {
namespace {

// Serialises the read-modify-replace of IniWrite, IniDelete and IniWriteBeneath within this
// process. Reads take no lock.
std::mutex g_writeMutex;

struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n" or "" for a last line without one
};

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r\n";
    std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) {
        return {};
    }
    std::size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    // An empty view may have no data at all, which strncasecmp must not be handed.
    return a.size() == b.size() && (a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0);
}

bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    *out = buffer.str();
    return true;
}

// Splits at '\n' and moves a '\r' just before it into the line end. "a\r\nb" gives {"a", "\r\n"}
// and {"b", ""}. A final line feed adds no empty last line, and empty text gives no lines at all.
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back({text.substr(pos), ""});
            break;
        }
        bool crlf = nl > pos && text[nl - 1] == '\r';
        lines.push_back({text.substr(pos, nl - pos - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        pos = nl + 1;
    }
    return lines;
}

// "[name]" -> name; anything else -> false.
bool SectionName(std::string_view line, std::string_view* name) {
    std::string_view t = Trim(line);
    // Text after the first ']' is ignored: "[ Main ] x" names "Main", and "[]" names the empty
    // section.
    if (t.size() < 2 || t.front() != '[') {
        return false;
    }
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) {
        return false;
    }
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// "key=value" -> key and raw value; comment and other lines -> false.
bool KeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
    std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';') {
        return false;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    *key = Trim(t.substr(0, eq));
    *value = Trim(t.substr(eq + 1));
    return true;
}

std::string_view Unquote(std::string_view v) {
    // Only one pair of matching quotes is stripped: "'a'" gives a, while "\"a'" stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

// The value in `text` (null: no file), cut to the caller's buffer.
std::string ValueIn(const std::string* text, std::string_view section, std::string_view key,
                    std::string_view defaultValue, std::size_t bufferSize) {
    std::string result(defaultValue);
    if (text != nullptr) {
        // inSection is reset at each header. So a section that appears twice is searched in both
        // places, and the first matching key wins.
        bool inSection = false;
        for (const Line& line : SplitLines(*text)) {
            std::string_view name, k, v;
            if (SectionName(line.text, &name)) {
                inSection = SameName(name, section);
            } else if (inSection && KeyValue(line.text, &k, &v) && SameName(k, key)) {
                result = std::string(Unquote(v));
                break;
            }
        }
    }
    // A zero-sized buffer holds nothing, not even the default. Otherwise one byte is kept back for
    // the terminator, so bufferSize 4 turns "hello" into "hel".
    if (bufferSize == 0) {
        return {};
    }
    if (result.size() > bufferSize - 1) {
        result.resize(bufferSize - 1);
    }
    return result;
}

// `text` with `key` of `section` set to `value`, or without that key when `value` is empty.
std::string WithValue(const std::string& text, std::string_view section, std::string_view key,
                      std::optional<std::string_view> value) {
    std::vector<Line> lines = SplitLines(text);
    // The first line's end sets the style for added lines: "\n" when it is a bare line feed, else
    // CRLF. CRLF is also chosen for an empty file or a single line with no end.
    std::string eol = "\r\n";
    if (!lines.empty() && lines.front().end == "\n") {
        eol = "\n";
    }
    std::string entry = std::string(key) + "=" + std::string(value.value_or(""));

    // Find the section, the key inside it, and the last non-blank line of the section.
    std::ptrdiff_t sectionAt = -1, keyAt = -1, lastOfSection = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name, k, v;
        if (SectionName(lines[i].text, &name)) {
            // Only the first section with a matching name is edited: the scan stops at the next
            // header after it.
            if (sectionAt >= 0) {
                break;
            }
            if (SameName(name, section)) {
                sectionAt = lastOfSection = static_cast<std::ptrdiff_t>(i);
            }
        } else if (sectionAt >= 0) {
            // Blank lines don't move lastOfSection. A new key therefore lands after the section's
            // last entry and before any blank lines that separate it from the next section.
            if (!Trim(lines[i].text).empty()) {
                lastOfSection = static_cast<std::ptrdiff_t>(i);
            }
            if (KeyValue(lines[i].text, &k, &v) && SameName(k, key)) {
                keyAt = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
    }

    // IniWrite always passes an engaged value, so an empty string writes "key=". Only IniDelete
    // passes nullopt, and text that comes back unchanged lets it skip the write.
    if (!value) {
        if (keyAt < 0) return text;
        lines.erase(lines.begin() + keyAt);
    } else if (keyAt >= 0) {
        lines[keyAt].text = entry;
    } else if (sectionAt >= 0) {
        // A last line with no end gets one first, so the new entry starts a line of its own. For
        // "[A]\nx=1" with y set to 2, the result is "[A]\nx=1\ny=2\n".
        if (lines[lastOfSection].end.empty()) {
            lines[lastOfSection].end = eol;
        }
        lines.insert(lines.begin() + lastOfSection + 1, Line{entry, eol});
    } else {
        if (!lines.empty() && lines.back().end.empty()) {
            lines.back().end = eol;
        }
        lines.push_back({"[" + std::string(section) + "]", eol});
        lines.push_back({entry, eol});
    }

    std::string out;
    out.reserve(text.size() + entry.size() + 8);
    for (const Line& line : lines) {
        out += line.text;
        out += line.end;
    }
    return out;
}

}  // namespace

std::string IniRead(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view defaultValue, std::size_t bufferSize) {
    std::string text;
    const bool found = ReadWhole(path, &text);
    return ValueIn(found ? &text : nullptr, section, key, defaultValue, bufferSize);
}

bool IniWrite(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::string text;
    // When the file cannot be read, text stays empty and WithValue builds a file holding just this
    // section, with CRLF line ends.
    ReadWhole(path, &text);
    return ReplaceFileContents(path, WithValue(text, section, key, value), 0644);
}

bool IniDelete(const std::string& path, std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    std::string text;
    // With no file there is no key to remove, and no file is created.
    if (!ReadWhole(path, &text)) return true;
    std::string changed = WithValue(text, section, key, std::nullopt);
    return changed == text || ReplaceFileContents(path, changed, 0644);
}

std::string IniReadBeneath(const std::string& folder, std::string_view relative, std::string_view section,
                           std::string_view key, std::string_view defaultValue, std::size_t bufferSize) {
    std::string text;
    UniqueFd dir = OpenFolder(folder);
    const bool found = dir && ReadWholeBeneath(dir.Get(), relative, &text);
    return ValueIn(found ? &text : nullptr, section, key, defaultValue, bufferSize);
}

bool IniWriteBeneath(const std::string& folder, std::string_view relative, std::string_view section,
                     std::string_view key, std::string_view value) {
    std::lock_guard<std::mutex> lock(g_writeMutex);
    UniqueFd dir = OpenFolder(folder);
    std::string text;
    // Only a missing file (ENOENT) counts as empty. Any other read failure fails the write, so the
    // existing file is not replaced.
    if (!dir || (!ReadWholeBeneath(dir.Get(), relative, &text) && errno != ENOENT)) {
        return false;
    }
    return ReplaceFileBeneath(dir.Get(), relative, WithValue(text, section, key, value), 0644);
}

}  // namespace platform
