#include <cstdio>
int main() {
    std::fprintf(stderr, "morvane-publisher: not built yet\n");
    return 2;
}
