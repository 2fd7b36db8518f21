#pragma once
#include <QString>

namespace app {

// Where a folder chooser opens for a folder text: the folder itself or its nearest parent that
// exists (at worst the root); the home folder when the text is empty or relative.
QString ChooserStartFolder(const QString& text);

}  // namespace app
