#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tools/publisher/fault.h"

namespace publisher {

// The faults in force, per exact request path; changed at run time by the control endpoint.
class FaultTable {
public:
    void Set(const std::string& path, Fault fault);
    void Clear();
    std::optional<Fault> Find(const std::string& path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Fault> faults_;
};

}  // namespace publisher
