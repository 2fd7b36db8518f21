#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "workflow/view.h"

namespace testsupport {

// A window stand-in that records what the workflow asks of it, for tests that have no window.
// Each drawn screen is logged as the changes a window would make ("show continue 1", "pos
// download 40", "text status Downloading..."). Message boxes answer with `answer` at once, or
// stay open until the test answers them.
class RecordingView : public workflow::View {
public:
    struct Message {
        std::string text;
        std::string caption;
        workflow::MessageButtons buttons;
    };

    void Draw(const workflow::machine::Screen& now) override {
        std::vector<std::string> changes;
        Control(changes, "install", now.install, drawn_.install);
        Control(changes, "pause", now.pause, drawn_.pause);
        Control(changes, "continue", now.continueButton, drawn_.continueButton);
        Control(changes, "play", now.play, drawn_.play);
        if (now.statusLine != drawn_.statusLine) changes.push_back("text status " + now.statusLine);
        if (now.amountLine != drawn_.amountLine) changes.push_back("text amount " + now.amountLine);
        if (now.downloadBar != drawn_.downloadBar) changes.push_back("pos download " + std::to_string(now.downloadBar));
        if (now.extractBar != drawn_.extractBar) changes.push_back("pos extract " + std::to_string(now.extractBar));
        drawn_ = now;
        std::lock_guard<std::mutex> lock(mutex_);
        screens_.push_back(now);
        calls_.insert(calls_.end(), changes.begin(), changes.end());
    }
    void OpenBox(const workflow::BoxRequest& box, BoxAnswered answered) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back({box.text, box.caption, box.buttons});
        }
        if (!answered) return;
        if (holdAnswers) {
            held_.push_back(std::move(answered));
        } else {
            answered(answer);
        }
    }
    // With holdAnswers: the player answers the boxes opened so far, oldest first; false when none waits.
    bool AnswerOldest(workflow::MessageAnswer given) {
        if (held_.empty()) return false;
        BoxAnswered answered = std::move(held_.front());
        held_.erase(held_.begin());
        answered(given);
        return true;
    }
    std::size_t BoxesWaiting() const { return held_.size(); }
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
    std::vector<workflow::machine::Screen> screens() {
        std::lock_guard<std::mutex> lock(mutex_);
        return screens_;
    }

    workflow::MessageAnswer answer = workflow::MessageAnswer::kOk;
    bool holdAnswers = false;  // boxes stay open until AnswerOldest (owner thread only)
    platform::WindowHandle window = nullptr;

private:
    static void Control(std::vector<std::string>& changes, const std::string& name,
                        const workflow::machine::ControlState& now, const workflow::machine::ControlState& was) {
        if (now.visible != was.visible) changes.push_back("show " + name + (now.visible ? " 1" : " 0"));
        if (now.enabled != was.enabled) changes.push_back("enable " + name + (now.enabled ? " 1" : " 0"));
    }
    void Log(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<Message> messages_;
    std::vector<workflow::machine::Screen> screens_;
    std::vector<BoxAnswered> held_;
    workflow::machine::Screen drawn_ = workflow::machine::ScreenOf(workflow::machine::InitialState());
};

}  // namespace testsupport
