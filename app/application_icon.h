#pragma once
#include <QIcon>

namespace app {

// The installer's icon (window and tray): the shield at the top of the background artwork.
// A null icon when the artwork cannot be read.
QIcon ApplicationIcon();

}  // namespace app
