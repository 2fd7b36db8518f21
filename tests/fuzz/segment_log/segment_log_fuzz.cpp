// The segment log loader: a log on disk is the download's own file, but whatever it holds must
// neither crash the loader nor point a write outside the target.
#include "down/segment_log.h"
#include "tests/fuzz/fuzz_kit.h"

using fuzzkit::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzzkit::Text(data, size);
    down::PartList parts;
    if (!down::ParseLog(bytes, &parts)) {
        Require(parts.empty(), "a refused log yields no parts");
        return 0;
    }
    Require(!parts.empty(), "a loaded log has parts");
    std::int64_t total = 0;
    for (const auto& part : parts) {
        Require(part->chunkSize > 0 && part->chunkSize <= down::DownPart::kChunkSize, "chunk sizes stay bounded");
        if (part->length > 0 && part->start >= 0 && part->start <= INT64_MAX - part->length) {
            total = part->start + part->length;  // the end of the last range: the file it would fit
        }
    }
    if (down::LogFitsTarget(parts, total)) {
        for (const auto& part : parts) {
            Require(part->start >= 0 && part->length > 0 && part->start + part->length <= total,
                    "ranges lie in the file");
            Require(part->done.load() >= 0 && part->done.load() <= part->length, "done lies in its range");
        }
    }
    // What the loader read, written again, reads back the same.
    const std::string again = down::SerialiseLog(parts);
    down::PartList reread;
    Require(down::ParseLog(again, &reread) && reread.size() == parts.size(), "a written log loads");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Require(reread[i]->start == parts[i]->start && reread[i]->length == parts[i]->length &&
                    reread[i]->done.load() == parts[i]->done.load() && reread[i]->host == parts[i]->host &&
                    reread[i]->path == parts[i]->path && reread[i]->port == parts[i]->port,
                "a part survives writing and reading");
    }
    return 0;
}
