#include <cstdio>

// The install workflow is not built yet; this runner only says so.
int main() {
    std::fprintf(stderr, "morvane-headless: the install workflow is not built yet\n");
    return 2;
}
