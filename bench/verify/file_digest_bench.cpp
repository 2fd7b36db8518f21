// Prints the FileDigest of each file given, like `md5sum` prints its digests, so the benchmark
// script can time all of them the same way.
#include <cstdio>
#include <optional>

#include "verify/file_digest.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: file_digest_bench FILE...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::optional<std::uint32_t> digest = verify::ReadFileDigest(argv[i]);
        if (!digest) {
            std::fprintf(stderr, "file_digest_bench: cannot read %s\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%08X  %s\n", *digest, argv[i]);
    }
    return status;
}
