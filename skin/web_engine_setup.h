#pragma once

namespace skin {

// Must run before the QApplication is made: the embedded browser needs shared GL contexts, its
// sandbox cannot run as root (so it is turned off then, and only then), and it must not talk to
// the network on its own.
void PrepareWebEngineProcess();

}  // namespace skin
