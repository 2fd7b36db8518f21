#pragma once
#include <filesystem>
#include <string>

namespace e2e {

// A real terminal of a given size (a tmux server of its own, on a socket in `folder`) running one
// shell command; the server is killed when this goes. The server takes this process's environment.
class TmuxTerminal {
public:
    explicit TmuxTerminal(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    static bool Available();
    // False when tmux would not start the session.
    bool Start(int columns, int rows, const std::string& command);
    // What the terminal shows now; with `history`, also what scrolled off it.
    std::string Screen(bool history = true) const;
    // tmux key names, as send-keys takes them ("Enter", "C-c").
    bool Keys(const std::string& keys) const;

private:
    std::string Tmux() const;

    std::filesystem::path folder_;
    bool started_ = false;
};

}  // namespace e2e
