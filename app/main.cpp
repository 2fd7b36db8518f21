#include <cstdio>

// The window is not built yet; this program only says so.
int main() {
    std::fprintf(stderr, "morvane-downloader: the installer window is not built yet\n");
    return 2;
}
