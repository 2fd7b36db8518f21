#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Runs `body` in a forked child inside a network namespace of its own with no interface up, so a
// name lookup fails at once and nothing leaves the machine. The child's result (0 to 124; -2
// when it outlived `limit`), or nothing with `*why` set when such a namespace cannot be made here. Call it before the
// test starts threads of its own.
std::optional<int> RunWithoutNetwork(const std::function<int()>& body, std::chrono::milliseconds limit,
                                     std::string* why);

}  // namespace testsupport
