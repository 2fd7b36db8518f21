#pragma once
#include <cstdint>
#include <string>

#include "platform/message_target.h"

namespace workflow {

// Ids of the main window's controls that the workflow acts on.
enum ControlId : int {
    kCloseButton = 1007,
    kAgreementButton = 1008,
    kStatusLine = 1038,
    kAmountLine = 1039,
    kSpeedLine = 1050,
    kRemainingLine = 1051,
    kInstallButton = 1025,
    kPauseButton = 1027,
    kContinueButton = 1028,
    kPlayButton = 1029,
    kAgreeCheck = 1040,
    kDiskSpaceLine = 1046,
    kSaveToBox = 1047,
    kInstallToBox = 1048,
    kDownloadBar = 1049,
    kExtractBar = 1052,
    kSaveToBrowse = 1042,
    kInstallToBrowse = 1043,
};

enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

// What the workflow asks of the window. The window implements it (the Qt main window, or the
// terminal runner). Every call may come from a worker thread: the implementation carries it out
// on the window's own thread, in the order the calls are made, and returns when it is done.
class View {
public:
    virtual ~View() = default;

    virtual void ShowControl(int id, bool show) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void SetBarPos(int id, int pos) = 0;
    virtual int GetBarPos(int id) = 0;
    virtual void SetBarKind(int id, int kind) = 0;
    virtual std::string GetInstallToText() = 0;
    virtual void SetInstallToText(const std::string& text) = 0;
    virtual void SetLabelText(int id, const std::string& text) = 0;
    virtual MessageAnswer ShowMessage(const std::string& text, const std::string& caption, MessageButtons buttons) = 0;

    // Finishing: hide the windows and the tray icon, then end the process with `code`.
    virtual void HideWindows() = 0;
    virtual void EndProcess(int code) = 0;

    // The receiver of the engine's and the extraction's progress messages.
    virtual platform::WindowHandle ProgressWindow() = 0;

    // Progress the workflow has taken for its current start, for a view that shows more than the
    // window's controls (the terminal's status line); called on the owner's thread. `bytes` is
    // what the transfer of `url` holds so far.
    virtual void DownloadStepTaken(int /*kind*/, const std::string& /*url*/, double /*bytes*/) {}
    virtual void ExtractStepTaken(std::uint64_t /*total*/, std::uint64_t /*completed*/, std::uint64_t /*files*/) {}
    // The workflow's overall stage ("Downloading", "Extracting", "Paused", ...) and percentage, for
    // a view with one status line; called on the owner's thread whenever either changes.
    virtual void ShowOverallStage(const std::string& /*stage*/, int /*percent*/) {}
};

}  // namespace workflow
