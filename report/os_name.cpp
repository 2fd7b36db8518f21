/*
 * Turns os-release text into a name such as "Linux_<Id>_<Version>". It takes the ID and VERSION_ID
 * values, keeps their letters and digits, and makes every other character an underscore. GetOsName
 * feeds it the first of the given files that opens.
 */
#include <cctype>
#include <fstream>
#include <sstream>

#include "report/identity.h"

namespace report {
namespace {

// The value of `KEY=value` in os-release text, without its quotes; empty when absent.
std::string ReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // This is a prefix test, and the '=' in it makes "ID" match neither "VERSION_ID=" nor
        // "ID_LIKE=". The first matching line wins.
        if (line.rfind(key + "=", 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size() + 1);
        // Quotes are removed only when the same kind opens and closes the value, so a lone quote
        // stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

// One part of the name: letters and digits kept, anything else an underscore.
std::string NamePart(const std::string& value) {
    std::string part;
    for (unsigned char c : value) {
        part += std::isalnum(c) ? static_cast<char>(c) : '_';
    }
    return part;
}

}  // namespace

std::string OsNameFromRelease(const std::string& osReleaseText) {
    std::string id = NamePart(ReleaseValue(osReleaseText, "ID"));
    if (id.empty()) {
        return {};
    }
    // For example, ID=ubuntu with VERSION_ID="22.04" gives "Linux_Ubuntu_22_04", and a missing
    // VERSION_ID gives "Linux_Ubuntu".
    id[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[0])));
    std::string name = "Linux_" + id;
    if (std::string version = NamePart(ReleaseValue(osReleaseText, "VERSION_ID")); !version.empty()) {
        name += "_" + version;
    }
    return name;
}

std::string GetOsName(const IdentitySources& sources) {
    for (const std::string& file : sources.osReleaseFiles) {
        std::ifstream in(file);
        if (!in) {
            continue;
        }
        std::ostringstream text;
        text << in.rdbuf();
        // The first file that opens decides the result, even when it has no ID; later files are
        // not tried.
        return OsNameFromRelease(text.str());
    }
    return {};
}

}  // namespace report
