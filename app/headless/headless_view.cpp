#include "app/headless/headless_view.h"

#include <sys/stat.h>
#include <unistd.h>


namespace app {
namespace {

// A box's answer, delivered on the loop like a window's click.
constexpr std::uint32_t kBoxAnswer = platform::kWmUser + 900;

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
          if (message == kBoxAnswer) {
              DeliverAnswer();
              return 0;
          }
          return route_ ? route_(message, wParam, lParam) : 0;
      }) {
    // The buttons as the window shows them at start.
    screen_.install = {true, true};
    screen_.installToEnabled = true;
}

void HeadlessView::DownloadStepTaken(int kind, const std::string& url, double bytes) {
    display_.OnDownloadProgress(kind, url, static_cast<std::int64_t>(bytes));
}

void HeadlessView::ExtractStepTaken(std::uint64_t total, std::uint64_t completed, std::uint64_t files) {
    display_.OnExtractProgress(total, completed, files);
}

void HeadlessView::Draw(const workflow::machine::Screen& screen) {
    screen_ = screen;
    display_.OnScreen(screen);
}

void HeadlessView::OpenBox(const workflow::BoxRequest& box, BoxAnswered answered) {
    lastMessage_ = box.text;
    display_.OnMessage(box.caption, box.text);
    const bool yesNo = box.buttons == workflow::MessageButtons::kYesNo;
    // What stops or ends a run (a refusal, a give-up, no list) is an error as well: standard
    // error gets it too, unless it is the very same place.
    if (!yesNo && !ErrorGoesTo(outputFd_)) WriteError(box.text);
    if (yesNo) display_.Line("(no)");  // nobody is there to answer: a question means no
    if (!answered) return;
    answers_.push_back({yesNo ? workflow::MessageAnswer::kNo : workflow::MessageAnswer::kOk, std::move(answered)});
    loop_.Post(kBoxAnswer, 0, 0);
}

void HeadlessView::DeliverAnswer() {
    if (answers_.empty()) return;
    PendingAnswer next = std::move(answers_.front());
    answers_.pop_front();
    next.answered(next.answer);
}

void HeadlessView::EndProcess(int code) {
    ended_ = true;
    exitCode_ = code;
}

}  // namespace app
