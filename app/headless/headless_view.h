#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "app/headless/terminal_display.h"
#include "platform/message_target.h"
#include "workflow/view.h"

namespace app {

// The terminal's stand-in for the main window: a message loop on the main thread (the workflow's
// owner thread) that draws the workflow's screen on its display and answers message boxes on
// that loop, as a window's box would.
class HeadlessView final : public workflow::View {
public:
    using MessageRoute = std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)>;

    explicit HeadlessView(DisplayOptions display = {});
    // Where progress messages go (the installer's handler); set before any download starts.
    void SetMessageRoute(MessageRoute route) { route_ = std::move(route); }
    platform::LoopTarget& loop() { return loop_; }
    TerminalDisplay& display() { return display_; }

    void Draw(const workflow::machine::Screen& screen) override;
    void OpenBox(const workflow::BoxRequest& box, BoxAnswered answered) override;
    void HideWindows() override {}
    void EndProcess(int code) override;
    platform::WindowHandle ProgressWindow() override { return &loop_; }
    void DownloadStepTaken(int kind, const std::string& url, double bytes) override;
    void ExtractStepTaken(std::uint64_t total, std::uint64_t completed, std::uint64_t files) override;

    // What was drawn last.
    const workflow::machine::Screen& screen() const { return screen_; }
    bool ended() const { return ended_; }
    int exitCode() const { return exitCode_; }
    // The last message box text shown.
    const std::string& lastMessage() const { return lastMessage_; }

private:
    struct PendingAnswer {
        workflow::MessageAnswer answer;
        BoxAnswered answered;
    };
    void DeliverAnswer();

    TerminalDisplay display_;
    int outputFd_;
    platform::LoopTarget loop_;
    MessageRoute route_;
    workflow::machine::Screen screen_;
    std::deque<PendingAnswer> answers_;  // boxes answered, their answers on the way through the loop
    std::string lastMessage_;
    bool ended_ = false;
    int exitCode_ = 0;
};

}  // namespace app
