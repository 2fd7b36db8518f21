#pragma once
#include <ostream>
#include <string>

namespace publisher {

// `mklist DIR`: prints a package list of the regular files in DIR and in its numbered
// sub-folders, with their real FileDigest values and sizes. A file in DIR/<n>/ is served as
// "<n>/<name>" (server folder n, under a folder line "\<n>"); a file directly in DIR is in server
// folder 0. Entries the list cannot carry (other folders, names that are not plain file names)
// are left out with a warning on stderr. Returns 0, or 1 when DIR or one of its files cannot be
// read (then nothing is printed).
int MklistCommand(const std::string& dir, std::ostream& out);

// `digest FILE`: prints the file's FileDigest as 8 upper-case hex digits and a line feed.
// Returns 0, or 1 when the file cannot be read.
int DigestCommand(const std::string& file, std::ostream& out);

}  // namespace publisher
