/*
 * Resolves a request path to a regular file under root in stages. It first rejects malformed paths
 * and ".." segments, then canonicalises the path to follow symbolic links. Finally it requires the
 * result to lie strictly inside the root.
 */
#include "tools/publisher/served_file.h"

#include <algorithm>
#include <sstream>

namespace publisher {
namespace {

bool HasDotDotSegment(const std::string& path) {
    std::istringstream segments(path);
    std::string segment;
    while (std::getline(segments, segment, '/')) {
        if (segment == "..") return true;
    }
    return false;
}

bool IsInside(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    const auto [rootEnd, candidateEnd] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    // Comparison is by path component. /srv/a/b is inside /srv/a, /srv/ab is not, and the root
    // itself fails because it has no further component.
    return rootEnd == root.end() && candidateEnd != candidate.end();
}

}  // namespace

ServedFile FindServedFile(const std::filesystem::path& root, const std::string& requestPath) {
    if (requestPath.empty() || requestPath.front() != '/' || requestPath.find('\0') != std::string::npos ||
        HasDotDotSegment(requestPath)) {
        return {Lookup::Forbidden, {}};
    }
    std::error_code ec;
    const auto resolved = std::filesystem::canonical(root / requestPath.substr(1), ec);
    // A missing file makes canonical fail, and "/" resolves to the root itself; both are NotFound
    // rather than Forbidden.
    if (ec || resolved == root) return {Lookup::NotFound, {}};
    if (!IsInside(root, resolved)) return {Lookup::Forbidden, {}};
    if (!std::filesystem::is_regular_file(resolved, ec)) return {Lookup::NotFound, {}};
    return {Lookup::Found, resolved};
}

}  // namespace publisher
