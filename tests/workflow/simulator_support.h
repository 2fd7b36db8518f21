#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "workflow/install_machine.h"

// What the install and the repair simulators share: their knobs from the environment, how a
// failing schedule is shown, and which attempt an event belongs to.
namespace simulator {

inline std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// The seed, the broken invariant and the numbered schedule that broke it.
template <class Outcome>
std::string Show(const Outcome& outcome, std::uint64_t seed) {
    std::string text = "seed " + std::to_string(seed) + ": " + outcome.violation + "\n";
    for (std::size_t i = 0; i < outcome.schedule.size(); ++i) {
        text += "  " + std::to_string(i + 1) + ". " + outcome.schedule[i] + "\n";
    }
    return text;
}

// The start an event answers (0 for events of no start).
inline std::uint64_t TagOf(const workflow::machine::Event& event) {
    return std::visit(
        [](const auto& e) -> std::uint64_t {
            if constexpr (requires { e.tag; }) {
                return e.tag;
            } else {
                return 0;
            }
        },
        event);
}

}  // namespace simulator
