/*
 * Checks where the message box places itself, which result it returns and how it draws its prompt,
 * without any real owner window. Placement tests set an owner rectangle and call Place. Result
 * tests queue a zero-delay timer that clicks or closes the box from inside DoModal's loop. Drawing
 * tests read RenderFace and treat pure white pixels as prompt text. The prompt area is the
 * rectangle at (50, 75) of size 320×135, and its last row is 209.
 */
#include <QFontMetrics>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "skin/dlg_message_box.h"
#include "tests/skin/skin_fixtures.h"

namespace {

using skin::CDlgMessageBox;

TEST(MessageBox, SitsRightOfAndAboveTheOwnersCentre) {
    // Each expected point is the owner's QRect::center() plus (−252, −266): half the 704×413 box
    // back, then 100 right and 60 up. For (100, 100, 1357, 719) the centre is (778, 459), which
    // gives (526, 193).
    struct Case {
        QRect owner;
        QPoint at;
    } cases[] = {
        {{100, 100, 1357, 719}, {526, 193}},
        {{0, 0, 1357, 719}, {426, 93}},
        {{-200, -50, 1357, 719}, {226, 43}},
        {{}, {-252, -266}},  // no main window: from an empty rectangle
    };
    // The centre of an empty QRect works out to (0, 0), so without an owner the box lands at
    // (−252, −266).
    for (const Case& c : cases) {
        CDlgMessageBox box;
        box.SetOwnerRect(c.owner);
        box.Place();
        EXPECT_EQ(box.pos(), c.at) << c.owner.x() << "," << c.owner.y();
        EXPECT_EQ(box.size(), QSize(704, 413));
    }
}

TEST(MessageBox, TheButtonGivesIdOkAndAnyOtherCloseIdCancel) {
    CDlgMessageBox ok;
    ok.SetPrompt(QStringLiteral("Do you want to quit?"));
    // The click runs once DoModal's loop has started and lands at (86, 37) on the OK button.
    QTimer::singleShot(0, &ok, [&] { QTest::mouseClick(ok.OkButton(), Qt::LeftButton, {}, QPoint(86, 37)); });
    EXPECT_EQ(ok.DoModal(), skin::IDOK);

    CDlgMessageBox closed;
    // Closing the box any way other than its button must give IDCANCEL.
    QTimer::singleShot(0, &closed, [&] { closed.close(); });
    EXPECT_EQ(closed.DoModal(), skin::IDCANCEL);
}

TEST(MessageBox, EnterAndEscapeDoNotDismissIt) {
    CDlgMessageBox box;
    bool stillUp = false;
    QTimer::singleShot(0, &box, [&] {
        // The keys go to the box itself, and visibility is read before the click that ends the
        // run.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(&box, key);
        skintest::Settle();
        stillUp = box.isVisible();
        QTest::mouseClick(box.OkButton(), Qt::LeftButton, {}, QPoint(86, 37));
    });
    EXPECT_EQ(box.DoModal(), skin::IDOK);
    EXPECT_TRUE(stillUp);
}

TEST(MessageBox, PromptWrapsInsideItsRectangleOverTheFill) {
    CDlgMessageBox box;
    box.Place();
    box.SetPrompt(QStringLiteral(
        "The disk you chose does not have enough free space for the game. Please choose another folder on a "
        "disk with at least five gigabytes free and try again. This sentence is here so the text runs long."));
    // Place ran first, so the face has the box's 704×413 size and its last pixel is (703, 412).
    const QImage face = box.RenderFace();
    EXPECT_EQ(face.pixel(0, 0), qRgb(107, 80, 80));  // the fill shows in the rounded corner
    EXPECT_EQ(face.pixel(703, 412), qRgb(107, 80, 80));
    const QRect text(50, 75, 320, 135);
    int outside = 0;
    std::vector<int> rows;
    for (int y = 0; y < face.height(); ++y) {
        bool rowHasText = false;
        for (int x = 0; x < face.width(); ++x) {
            // Only pure white counts as text; anti-aliased glyph edges are skipped, which is still
            // enough to find the text rows and any stray pixels.
            if (face.pixel(x, y) != qRgb(255, 255, 255)) continue;
            if (text.contains(x, y)) rowHasText = true;
            else ++outside;
        }
        if (rowHasText) rows.push_back(y);
    }
    EXPECT_EQ(outside, 0);
    ASSERT_FALSE(rows.empty());
    int lines = 1;
    // A gap of more than 3 rows between rows that hold text starts a new line, so the rows of one
    // line count once.
    for (std::size_t i = 1; i < rows.size(); ++i) lines += rows[i] - rows[i - 1] > 3;
    EXPECT_GE(lines, 3) << "several sentences wrap onto several lines";
    // 209 is the rectangle's last row: 75 + 135 − 1.
    EXPECT_LE(rows.back(), 209) << "clipped at the bottom of the rectangle";
}

// A failure naming its step, three long host names and its cause: the whole text is drawn,
// smaller, inside the text area; a short prompt keeps the box's own size.
TEST(MessageBox, ALongPromptShrinksUntilItAllFits) {
    const QRect text(50, 75, 320, 135);
    // Long host names and a long folder: more than the area holds at the box's own size.
    const QString prompt = QStringLiteral(
        "Downloading morvane.7z stopped at /home/a-player-with-a-long-name/Games/Halvorn/Orvandel Online/"
        "tmp_download/morvane.7z: the disk refused the file. Downloading art.vpk and data.vpk failed on every "
        "download host, twice. Last error: the download host refused the connection. Hosts tried: "
        "patch-eu-west-1.downloads.example-online-games.com:8443, cdn-eu-west-1.downloads.example-online-games.com "
        "and patch-eu-west-2.downloads.example-online-games.com:8443. Click Install to try again.");
    // PromptFont is static and chooses a size from the text alone, so the fit can be checked
    // without a box.
    const QFont fitted = CDlgMessageBox::PromptFont(prompt);
    const QFont usual = CDlgMessageBox::PromptFont(QStringLiteral("checklist error"));
    EXPECT_LT(fitted.pixelSize(), usual.pixelSize());
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // Uses the same alignment and word-wrap flags the prompt is expected to be drawn with.
    EXPECT_TRUE(text.contains(QFontMetrics(fitted).boundingRect(text, flags, prompt)));
    EXPECT_FALSE(text.contains(QFontMetrics(usual).boundingRect(text, flags, prompt)))
        << "at the usual size it would be cut off";

    CDlgMessageBox box;
    box.Place();
    box.SetPrompt(prompt);
    const QImage face = box.RenderFace();
    int lastRow = -1;
    // Scans only the prompt area and keeps the lowest row that holds pure white.
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            if (face.pixel(x, y) == qRgb(255, 255, 255)) lastRow = y;
        }
    }
    EXPECT_GT(lastRow, text.top());
    // text.bottom() − 2 is 207, so at least two empty rows must remain below the last line.
    EXPECT_LT(lastRow, text.bottom() - 2) << "the last line ends inside the area, not cut at its edge";
}

}  // namespace
