#include "app/headless/headless_view.h"

#include <sys/stat.h>
#include <unistd.h>


namespace app {
namespace {

// A request from a worker to run on the main thread; wParam points to the work.
constexpr std::uint32_t kInvoke = platform::kWmUser + 900;

// Whether standard error already goes where `fd` goes (the same terminal, the same file).
bool ErrorGoesTo(int fd) {
    struct stat out {
    }, err{};
    if (::fstat(fd, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void WriteError(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c != '\r') line += c;
    }
    line += '\n';
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

HeadlessView::HeadlessView(DisplayOptions display)
    : display_(display),
      outputFd_(display.fd),
      loop_([this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
          if (message == kInvoke) {
              (*reinterpret_cast<const std::function<void()>*>(wParam))();
              return 0;
          }
          return route_ ? route_(message, wParam, lParam) : 0;
      }) {
    // The buttons as the window shows them at start.
    visible_[workflow::kInstallButton] = true;
    enabled_[workflow::kInstallButton] = true;
}

void HeadlessView::DownloadStepTaken(int kind, const std::string& url, double bytes) {
    display_.OnDownloadProgress(kind, url, static_cast<std::int64_t>(bytes));
}

void HeadlessView::ExtractStepTaken(std::uint64_t total, std::uint64_t completed, std::uint64_t files) {
    display_.OnExtractProgress(total, completed, files);
}

void HeadlessView::OnWindowThread(const std::function<void()>& work) {
    loop_.Send(kInvoke, reinterpret_cast<std::uintptr_t>(&work), 0);
}

void HeadlessView::ShowControl(int id, bool show) {
    OnWindowThread([&] { visible_[id] = show; });
}

void HeadlessView::EnableControl(int id, bool enable) {
    OnWindowThread([&] { enabled_[id] = enable; });
}

void HeadlessView::SetBarPos(int id, int pos) {
    OnWindowThread([&] {
        if (pos < 0 || pos > 100) return;  // like the bar: out of range is refused
        barPos_[id] = pos;
        display_.OnBar(id, pos);
    });
}

int HeadlessView::GetBarPos(int id) {
    int pos = 0;
    OnWindowThread([&] { pos = barPos_[id]; });
    return pos;
}

void HeadlessView::SetBarKind(int, int) {
    // A terminal draws no bar pictures; the request still takes its turn on the main thread.
    OnWindowThread([] {});
}

std::string HeadlessView::GetInstallToText() {
    std::string text;
    OnWindowThread([&] { text = installTo_; });
    return text;
}

void HeadlessView::SetInstallToText(const std::string& text) {
    OnWindowThread([&] { installTo_ = text; });
}

void HeadlessView::ShowOverallStage(const std::string& stage, int percent) {
    OnWindowThread([&] { display_.OnOverallStage(stage, percent); });
}

void HeadlessView::SetLabelText(int id, const std::string& text) {
    OnWindowThread([&] {
        labels_[id] = text;
        display_.OnLabel(id, text);
    });
}

workflow::MessageAnswer HeadlessView::ShowMessage(const std::string& text, const std::string& caption,
                                                  workflow::MessageButtons buttons) {
    workflow::MessageAnswer answer = workflow::MessageAnswer::kOk;
    OnWindowThread([&] {
        lastMessage_ = text;
        display_.OnMessage(caption, text);
        // What stops or ends a run (a refusal, a give-up, no list) is an error as well: standard
        // error gets it too, unless it is the very same place.
        if (buttons == workflow::MessageButtons::kOk && !ErrorGoesTo(outputFd_)) WriteError(text);
        if (buttons == workflow::MessageButtons::kYesNo) {
            display_.Line("(no)");  // nobody is there to answer: a question means no
            answer = workflow::MessageAnswer::kNo;
        }
    });
    return answer;
}

void HeadlessView::HideWindows() {
    OnWindowThread([] {});
}

void HeadlessView::EndProcess(int code) {
    OnWindowThread([&] {
        ended_ = true;
        exitCode_ = code;
    });
}

bool HeadlessView::Visible(int id) const {
    auto it = visible_.find(id);
    return it != visible_.end() && it->second;
}

bool HeadlessView::Enabled(int id) const {
    auto it = enabled_.find(id);
    return it == enabled_.end() || it->second;
}

}  // namespace app
