#pragma once
#include <QIcon>

namespace app {

// The installer's icon (window and tray): the game's icon, the crest's shield on a transparent
// square, at every size the program carries (16 to 256 pixels) so each place picks its own.
// A null icon when none can be read.
QIcon ApplicationIcon();

}  // namespace app
