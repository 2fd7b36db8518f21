#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/message_target.h"
#include "workflow/workflow_screen.h"

namespace workflow {

enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

// A message box to open: its text, caption and buttons. The quit question is marked, for a
// view that brings its window back when the player answers No.
struct BoxRequest {
    std::string text;
    std::string caption;
    MessageButtons buttons = MessageButtons::kOk;
    bool quitQuestion = false;
};

// What the workflow asks of the window (the Qt main window, or the terminal runner). Every call
// comes on the owner thread, the one that runs the view's loop; none of them waits for the player.
class View {
public:
    // Null for a box whose answer nobody waits for.
    using BoxAnswered = std::function<void(MessageAnswer)>;

    virtual ~View() = default;

    // The whole screen as the workflow's state has it now; the view draws it its own way.
    virtual void Draw(const machine::Screen& screen) = 0;
    // Opens `box` and returns at once: the answer comes later, on the owner thread, through
    // `answered`. One box at a time: a box asked for while one is open waits its turn.
    virtual void OpenBox(const BoxRequest& box, BoxAnswered answered) = 0;

    // Finishing: hide the windows and the tray icon, then end the process with `code`.
    virtual void HideWindows() = 0;
    virtual void EndProcess(int code) = 0;

    // The receiver of the engine's and the extraction's progress messages.
    virtual platform::WindowHandle ProgressWindow() = 0;

    // Progress the workflow has taken for its current start, for a view that shows more than the
    // window's controls (the terminal's status line). `bytes` is what the transfer of `url` holds so far.
    virtual void DownloadStepTaken(int /*kind*/, const std::string& /*url*/, double /*bytes*/) {}
    virtual void ExtractStepTaken(std::uint64_t /*total*/, std::uint64_t /*completed*/, std::uint64_t /*files*/) {}
};

}  // namespace workflow
