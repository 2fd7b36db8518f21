#pragma once
#include <cstddef>

namespace res {

// One embedded file; the table itself is generated at configure time.
struct ResourceRow {
    const char* type;
    int id;
    const unsigned char* begin;
    const unsigned char* end;
};

extern const ResourceRow kResourceRows[];
extern const std::size_t kResourceRowCount;

}  // namespace res
