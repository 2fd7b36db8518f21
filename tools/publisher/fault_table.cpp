/*
 * Keeps the faults per exact path in a map, with each access under one mutex so control and
 * serving threads can share it; Find returns a copy.
 */
#include "tools/publisher/fault_table.h"

namespace publisher {

void FaultTable::Set(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[path] = std::move(fault);
}

void FaultTable::Clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultTable::Find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = faults_.find(path);
    if (it == faults_.end()) return std::nullopt;
    return it->second;
}

}  // namespace publisher
