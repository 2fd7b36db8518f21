#pragma once
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <string>
#include <vector>

#include "tests/e2e_headless/install_fixture.h"

namespace e2e {

// Whether `id` is one of the last three reports that arrived: reports sent within moments of
// each other go out each on its own and may land in any order.
inline bool AmongTheLast(const std::vector<std::string>& ids, const std::string& id) {
    const std::size_t from = ids.size() > 3 ? ids.size() - 3 : 0;
    for (std::size_t i = from; i < ids.size(); ++i) {
        if (ids[i] == id) return true;
    }
    return false;
}

// Where the window sits: centred on the 1600 x 1000 screen.
inline const QPoint kOrigin((1600 - 1357) / 2, (1000 - 719) / 2);
inline const QPoint kBigButton(655 + 126, 402 + 40);
inline const QPoint kPanelButton(842 + 37, 540 + 8);
inline const QPoint kInstallToBox(586 + 200, 590 + 13);
inline const QPoint kAgreementLink(817 + 100, 490 + 10);
inline const QPoint kCloseButton(1316 + 15, 14 + 12);
inline const QRect kMoreOptionsLabel(kOrigin + QPoint(739, 536), QSize(101, 20));
// The agreement dialog is placed at (730, 300) on the screen; its I Know plate at (275, 335) in it.
inline const QRect kAgreementTitle(730 + 180, 300 + 15, 340, 40);
inline const QPoint kIKnow(730 + 275 + 86, 300 + 335 + 37);

// xdotool with its arguments; true when it succeeded. Its output goes to `output` when given.
bool Xdotool(const QStringList& arguments, QString* output = nullptr);
// A left click at a point of the window (`button` 3: a right click), then a short settle.
bool ClickAt(QPoint inWindow, int button = 1);
// Pixels of the labels' orange-gold text in `area`.
int OrangePixels(const QImage& shot, const QRect& area);
// Near-white pixels in `area`.
int WhitePixels(const QImage& shot, const QRect& area);
// How far the download bar is filled on the screen, in pixels from its left end.
int BarFill(const QImage& shot);
// The window's "More Options" label is on the screen.
bool WindowShown();

// An install through the installer's window: the program started from a folder of its own.
class WindowFixture : public InstallFixture {
protected:
    void TearDown() override;

    // Starts the window (it makes its current directory its own folder) with an empty drive
    // table, so nothing is created outside the test's folder, and waits until it is drawn.
    void StartWindow();
    // Opens the options panel and types the install folder into the Install To box.
    void ChooseInstallFolder(const std::string& screenshot);
    // Both downloads of the archive at `bytesPerSecond`, so a test can act while it runs.
    void SlowArchive(int bytesPerSecond);
    // Bytes of the archive's partial download so far.
    std::uintmax_t PartialSize() const;
    bool Ended(int ms) { return process_.state() == QProcess::NotRunning || process_.waitForFinished(ms); }
    void ExpectInstalledGame();

    QProcess process_;
};

}  // namespace e2e
