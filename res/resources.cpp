/*
 * Finds an embedded file by scanning the generated table for the first row whose id and type both
 * match, and hands back its bytes as a span.
 */
#include "res/resources.h"

#include <strings.h>

#include "resource_table.h"

namespace res {

std::span<const std::uint8_t> FindResource(std::string_view type, int id) {
    for (std::size_t i = 0; i < kResourceRowCount; ++i) {
        const ResourceRow& row = kResourceRows[i];
        // Comparing lengths first makes this an exact match that ignores case: "dat" matches "DAT"
        // but not "DATA".
        if (row.id == id && type.size() == std::char_traits<char>::length(row.type) &&
            strncasecmp(row.type, type.data(), type.size()) == 0) {
            return {reinterpret_cast<const std::uint8_t*>(row.begin), static_cast<std::size_t>(row.end - row.begin)};
        }
    }
    return {};
}

}  // namespace res
