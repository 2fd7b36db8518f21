#pragma once
#include <QFont>
#include <QString>

namespace skin {

// A font described the way the installer's texts are: a face name (the system's fallback fonts
// stand in when it is not installed), a height and a weight from 100 to 900. A positive height
// is the whole cell (ascent plus descent), a negative one the character height, 0 the default.
QFont LogicalFont(const QString& face, int height, int weight);

}  // namespace skin
