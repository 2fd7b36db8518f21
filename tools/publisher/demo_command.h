#pragma once
#include <ostream>
#include <string>

namespace publisher {

// `mkdemo DIR`: builds the demo game and lays it out for serving from DIR:
//   en_my/version.dat                        the version text and CR LF
//   en_my/<version>/checkdownloadlist.dat    the package list with the real digests
//   en_my/1/morvane.7z, en_my/2/art.vpk, en_my/2/data.vpk   (primary and secondary hosts)
//   1/morvane.7z, 2/art.vpk, 2/data.vpk                       (the CDN host)
// The archive is made by the 7z program and holds a "play.exe" that, when started, writes
// "played.txt" (its folder and the time) into the folder it runs in. Returns 0, or 1 with a
// message on stderr.
int MkdemoCommand(const std::string& dir, const std::string& version, std::ostream& out);

}  // namespace publisher
