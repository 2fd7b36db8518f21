#pragma once
#include <QImage>
#include <QString>

// Each painter draws one picture of the installer's skin at its final size.
namespace artwork {

QImage DrawGameIcon(int size);  // size x size: the crest's shield, the game's icon
QImage DrawBackgroundSheet();   // 1357 x 719: the art, the logo and the empty progress track
QImage DrawOptionsPanel();      // 1145 x 159: continues the art below the sheet

enum class Look { Normal, Hover, Pressed };
QImage DrawGoldPlate(const QString& caption, Look look);  // 253 x 91
QImage DrawIKnowPlate(Look look);                         // 173 x 75

QImage DrawChevron(bool up);           // 19 x 11
QImage DrawCross(Look look);           // 16 x 16
QImage DrawDash(Look look);            // 16 x 16
QImage DrawBrowseSquare(Look look);    // 64 x 64
QImage DrawAgreementLink();            // 238 x 22
QImage DrawCheckSquare(bool checked);  // 39 x 31
QImage DrawDownloadBar();              // 966 x 12
QImage DrawExtractBar();               // 966 x 3
QImage DrawDarkPanel();                // 704 x 413

}  // namespace artwork
