#pragma once
#include <string>
#include <vector>

namespace extract {

// A link entry of the archive, made only after every other entry has been written, so that it
// is judged against what the extraction left on disk and against the archive's other links,
// whatever their order.
struct PendingLink {
    std::string stored;  // where the link goes, relative to the output folder
    std::string target;  // a symbolic link's text, or the stored path a hard link names
    bool symbolic = true;
    bool announce = false;  // the entry has attributes: FileExtracted is raised once it is made
};

// Why `link` may not be made below the folder handle `root`, or null when it may. A symbolic
// link's text, followed from the link's own folder, must stay inside without passing through or
// naming any link (one on disk or one of `links`); a hard link must name a regular file inside,
// reached without a link.
const char* RefuseLink(int root, const PendingLink& link, const std::vector<PendingLink>& links);

// Makes `link` as `name` in the folder handle `parent` (its place, below `root`, already free).
// 0, or the errno of the failure.
int MakeLinkAt(int root, const PendingLink& link, int parent, const std::string& name);

}  // namespace extract
