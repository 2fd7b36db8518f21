#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "workflow/view.h"

namespace testsupport {

// A window stand-in that records what the workflow asks of it, for tests that have no window.
// Message boxes answer with `answer`.
class RecordingView : public workflow::View {
public:
    struct Message {
        std::string text;
        std::string caption;
        workflow::MessageButtons buttons;
    };

    void ShowControl(int id, bool show) override { Log("show " + std::to_string(id) + (show ? " 1" : " 0")); }
    void EnableControl(int id, bool enable) override { Log("enable " + std::to_string(id) + (enable ? " 1" : " 0")); }
    void SetBarPos(int id, int pos) override {
        Log("pos " + std::to_string(id) + " " + std::to_string(pos));
        std::lock_guard<std::mutex> lock(mutex_);
        (id == workflow::kExtractBar ? extractPos_ : downloadPos_) = pos;
    }
    int GetBarPos(int id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return id == workflow::kExtractBar ? extractPos_ : downloadPos_;
    }
    void SetBarKind(int id, int kind) override { Log("kind " + std::to_string(id) + " " + std::to_string(kind)); }
    std::string GetInstallToText() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return installTo_;
    }
    void SetInstallToText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        installTo_ = text;
    }
    void SetLabelText(int id, const std::string& text) override { Log("text " + std::to_string(id) + " " + text); }
    workflow::MessageAnswer ShowMessage(const std::string& text, const std::string& caption,
                                        workflow::MessageButtons buttons) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back({text, caption, buttons});
        return answer;
    }
    void HideWindows() override { Log("hide windows"); }
    void EndProcess(int code) override { Log("end " + std::to_string(code)); }
    platform::WindowHandle ProgressWindow() override { return window; }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    std::vector<Message> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

    workflow::MessageAnswer answer = workflow::MessageAnswer::kOk;
    platform::WindowHandle window = nullptr;

private:
    void Log(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Message> messages_;
    std::string installTo_;
    int downloadPos_ = 0;
    int extractPos_ = 0;
};

}  // namespace testsupport
