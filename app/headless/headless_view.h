#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/headless/terminal_display.h"
#include "platform/message_target.h"
#include "workflow/view.h"

namespace app {

// The terminal's stand-in for the main window: a message loop on the main thread that carries
// out the workflow's requests in order, keeps the controls' state and hands what a player would
// see (progress, message boxes) to its display.
class HeadlessView final : public workflow::View {
public:
    using MessageRoute = std::function<std::intptr_t(std::uint32_t, std::uintptr_t, std::intptr_t)>;

    explicit HeadlessView(DisplayOptions display = {});
    // Where progress messages go (the installer's handler); set before any download starts.
    void SetMessageRoute(MessageRoute route) { route_ = std::move(route); }
    platform::LoopTarget& loop() { return loop_; }
    // Main thread only.
    TerminalDisplay& display() { return display_; }

    void ShowControl(int id, bool show) override;
    void EnableControl(int id, bool enable) override;
    void SetBarPos(int id, int pos) override;
    int GetBarPos(int id) override;
    void SetBarKind(int id, int kind) override;
    std::string GetInstallToText() override;
    void SetInstallToText(const std::string& text) override;
    void SetLabelText(int id, const std::string& text) override;
    workflow::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                        workflow::MessageButtons buttons) override;
    void HideWindows() override;
    void EndProcess(int code) override;
    platform::WindowHandle ProgressWindow() override { return &loop_; }
    void DownloadStepTaken(int kind, const std::string& url, double bytes) override;
    void ExtractStepTaken(std::uint64_t total, std::uint64_t completed, std::uint64_t files) override;
    void ShowOverallStage(const std::string& stage, int percent) override;

    // Main thread only.
    bool Visible(int id) const;
    bool Enabled(int id) const;
    bool ended() const { return ended_; }
    int exitCode() const { return exitCode_; }
    // The last message box text shown.
    const std::string& lastMessage() const { return lastMessage_; }

private:
    // Runs `work` on the main thread and waits for it.
    void OnWindowThread(const std::function<void()>& work);

    TerminalDisplay display_;
    int outputFd_;
    platform::LoopTarget loop_;
    MessageRoute route_;
    std::map<int, bool> visible_;
    std::map<int, bool> enabled_;
    std::map<int, int> barPos_;
    std::map<int, std::string> labels_;
    std::string installTo_;
    std::string lastMessage_;
    bool ended_ = false;
    int exitCode_ = 0;
};

}  // namespace app
