#pragma once
#include <sys/types.h>

#include <string>

namespace e2e {

// An Xvfb of our own on a display number it picks itself (-displayfd), with a white root so
// that holes in a window show as white on screenshots.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts it and waits (at most 15 s) until it reports its display; false when it does not.
    bool Start(int width, int height);
    // Ends it (terminate, then kill after 5 s) and waits for it.
    void Stop();
    // ":N" once started.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace e2e
