#include "tests/publisher/served_tree.h"

namespace publishertest {

ServedTree::ServedTree()
    : root(dir / "root"),
      archive(testsupport::PatternBytes((1 << 20) + 123, 7)),
      art(testsupport::PatternBytes(64 * 1024, 8)),
      other(testsupport::PatternBytes(1000, 9)) {
    std::filesystem::create_directories(root / "en_my");
    testsupport::WriteFile(root / "en_my/morvane.7z", archive);
    testsupport::WriteFile(root / "en_my/art.vpk", art);
    testsupport::WriteFile(root / "other.bin", other);
    testsupport::WriteFile(root / "empty.bin", "");
    testsupport::WriteFile(dir / "secret.txt", kSecret);
    std::filesystem::create_symlink("../secret.txt", root / "escape");
}

testsupport::PublisherOptions Serving(const std::filesystem::path& root, std::vector<std::string> faults,
                                      std::string cert, std::filesystem::path eventLog) {
    return {root, std::move(faults), std::move(cert), std::move(eventLog)};
}

}  // namespace publishertest
