/*
 * Drives a window of three skinned buttons, a check box and a line edit under the keyboard rule
 * with synthetic keys and mouse clicks. It checks the Tab cycle, which keys click which control,
 * the drawn focus mark, and how focus passes between buttons in a shared place. The fixture builds
 * the window for each test, loads the shared pictures and clears the global focus-cue flag, so
 * every test starts with no mark shown. ChangedPixels finds the mark by comparing a button's
 * on-screen grab with its own RenderFace. The message-box case sends its keys from a zero-delay
 * timer so they arrive inside DoModal's loop.
 */
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "skin/check_button.h"
#include "skin/dlg_message_box.h"
#include "skin/focus_cues.h"
#include "skin/keyboard_rule.h"
#include "skin/shared_place.h"
#include "skin/t_button.h"
#include "tests/skin/skin_fixtures.h"

namespace {

using skin::CTButton;

// Pixels where what the control puts on the screen differs from its face (where the face is
// opaque: elsewhere the grab shows the window's own background).
int ChangedPixels(CTButton* button) {
    // The grab is converted to the face's premultiplied format so the two pixel() values compare
    // directly.
    const QImage shown = button->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage face = button->RenderFace();
    int changed = 0;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < face.width(); ++x) {
            // Each opaque face pixel adds 1 when the screen shows something else there and 0
            // otherwise.
            changed += qAlpha(face.pixel(x, y)) == 255 && shown.pixel(x, y) != face.pixel(x, y);
        }
    }
    return changed;
}

// A window of the program with the keyboard rule: three buttons, the check box and an edit box.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads the shared pictures before any button asks for them, in case an earlier test's
        // window freed them.
        skintest::EnsureSharedImages();
        // The focus-cue flag is global, and an earlier test may have left it on.
        skin::SetFocusCuesShown(false);
        window_ = std::make_unique<QWidget>();
        window_->setFixedSize(1357, 719);
        new skin::CKeyboardRule(window_.get());
        // The buttons sit 100 pixels apart vertically, at y 402, 502 and 602, and each is 253×80.
        for (int i = 0; i < 3; ++i) {
            buttons_[i] = new CTButton(window_.get());
            buttons_[i]->setGeometry(655, 402 + 100 * i, 253, 80);
            buttons_[i]->SetImages(6051, 6054, 6052, 6038, true, 0, 0, true);
        }
        box_ = new skin::CCheckButton(window_.get());
        box_->setGeometry(576, 482, 39, 31);
        field_ = new QLineEdit(window_.get());
        field_->setGeometry(586, 590, 399, 26);
        window_->show();
        window_->activateWindow();
        // Press sends keys to QApplication::focusWidget(), so the window must be active before any
        // test sets focus; the fixture stops here if activation never comes.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        skintest::Settle();
    }
    // Cleared again so that a test which pressed a key leaves no marks for the next one.
    void TearDown() override { skin::SetFocusCuesShown(false); }

    // Follows the current focus, so a sequence of presses walks wherever earlier presses moved it,
    // then settles so their effects show.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        skintest::Settle();
    }

    std::unique_ptr<QWidget> window_;
    // Not owned here: the window deletes these as its Qt children when window_ is destroyed.
    CTButton* buttons_[3] = {};
    skin::CCheckButton* box_ = nullptr;
    QLineEdit* field_ = nullptr;
};

TEST_F(KeyboardTest, TabGoesRoundTheShownEnabledControlsAndAClickTakesNoFocus) {
    // A click at (100, 30) inside the middle button must not give it the focus.
    QTest::mouseClick(buttons_[1], Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_NE(QApplication::focusWidget(), buttons_[1]) << "the mouse does not move the keyboard's place";

    buttons_[0]->setFocus();
    std::vector<QWidget*> seen;
    // Five Tabs from the first button visit the four other controls and come back to the start, in
    // the order the controls were created.
    for (int i = 0; i < 5; ++i) {
        Press(Qt::Key_Tab);
        seen.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> all{buttons_[1], buttons_[2], box_, field_, buttons_[0]};
    EXPECT_EQ(seen, all);

    // With button 1 hidden and button 2 disabled, the next Tab step from button 0 is the box, and
    // Backtab returns to button 0.
    buttons_[1]->hide();
    buttons_[2]->setEnabled(false);
    buttons_[0]->setFocus();
    Press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), box_) << "hidden and disabled buttons are passed over";
    Press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), buttons_[0]);
}

TEST_F(KeyboardTest, SpaceAndEnterPressTheFocusedButtonAndTheBoxTakesSpaceOnly) {
    struct Case {
        QWidget* target;
        Qt::Key key;
        int clicks;
    } cases[] = {
        {buttons_[0], Qt::Key_Space, 1},  {buttons_[0], Qt::Key_Return, 1}, {buttons_[0], Qt::Key_Enter, 1},
        {buttons_[0], Qt::Key_Escape, 0}, {buttons_[0], Qt::Key_A, 0},      {box_, Qt::Key_Space, 1},
        {box_, Qt::Key_Return, 0},        {box_, Qt::Key_Escape, 0},
    };
    // Each case focuses its own target and uses a fresh spy, so clicks from one case do not count
    // in the next.
    for (const Case& c : cases) {
        // Both the skinned button and the check box are used through QAbstractButton, which is all
        // that is needed for the clicked signal.
        auto* button = static_cast<QAbstractButton*>(c.target);
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        button->setFocus();
        Press(c.key);
        EXPECT_EQ(clicks.count(), c.clicks) << button->metaObject()->className() << " key " << c.key;
    }
    // The box took one Space click in the cases above, yet it must still read unchecked.
    EXPECT_FALSE(box_->IsChecked()) << "the box does not toggle itself";

    // Enter held down clicks once; Enter on a button without the focus clicks nothing.
    QSignalSpy clicks(buttons_[0], &QAbstractButton::clicked);
    buttons_[0]->setFocus();
    QTest::keyPress(buttons_[0], Qt::Key_Return);
    // The last argument marks this press as auto-repeat, the kind a held-down key sends.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(buttons_[0], &repeat);
    QTest::keyRelease(buttons_[0], Qt::Key_Return);
    // buttons_[1] does not have the focus, so Return sent straight to it must not click it.
    QTest::keyClick(buttons_[1], Qt::Key_Return);
    skintest::Settle();
    EXPECT_EQ(clicks.count(), 1) << "one for the press, none for the repeat";
    EXPECT_EQ(QSignalSpy(buttons_[1], &QAbstractButton::clicked).count(), 0);
}

TEST_F(KeyboardTest, TheFocusMarkShowsAfterAKeyAndGoesAtAMousePress) {
    CTButton* button = buttons_[0];
    button->setFocus();
    skintest::Settle();
    // Converted the same way as in ChangedPixels, so these pixels compare with the face.
    auto shown = [&] { return button->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    const QImage face = button->RenderFace();
    // Focus alone, with no key pressed since the cue flag was cleared, leaves the skin exactly as
    // drawn.
    EXPECT_EQ(ChangedPixels(button), 0) << "focused, but no key pressed yet: the skin as drawn";

    // A modifier key pressed on its own is enough to turn the global focus cues on.
    Press(Qt::Key_Shift);
    ASSERT_TRUE(skin::FocusCuesShown());
    const QImage marked = shown();
    // 2 × (253 + 80) = 666, which is more than the 662 pixels of a one-pixel ring round a 253×80
    // control, so the mark must be thicker than a hairline.
    EXPECT_GT(ChangedPixels(button), 2 * (253 + 80)) << "a frame round the button";
    // (1, 40) lies on the left edge at mid-height; the checks want strong red, middling green and
    // low blue there.
    const QRgb edge = marked.pixel(1, 40);
    EXPECT_GT(qRed(edge), 200);
    EXPECT_GT(qGreen(edge), 130);
    EXPECT_LT(qBlue(edge), 130);
    // (126, 40) is the middle of the button, which the mark must leave untouched.
    EXPECT_EQ(marked.pixel(126, 40), face.pixel(126, 40)) << "only the edge changes";
    EXPECT_EQ(ChangedPixels(buttons_[1]), 0) << "a control without the focus has no mark";

    // A press and release on the window at (100, 100), away from every control, turns the cues off
    // again.
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(100, 100));
    skintest::Settle();
    EXPECT_FALSE(skin::FocusCuesShown());
    EXPECT_EQ(ChangedPixels(button), 0);
}

TEST_F(KeyboardTest, TheButtonThatComesToASharedPlaceTakesTheFocusUnlessItWasMoved) {
    auto* place = new skin::CSharedPlace(window_.get());
    // All three buttons share one rectangle and join the same place, and only one of them is shown
    // at a time.
    for (CTButton* b : buttons_) {
        b->setGeometry(655, 402, 253, 80);
        place->Add(b);
    }
    buttons_[1]->hide();
    buttons_[2]->hide();
    buttons_[0]->setFocus();

    // Shown before the other goes, in one go.
    buttons_[1]->show();
    buttons_[0]->hide();
    EXPECT_EQ(QApplication::focusWidget(), buttons_[1]);

    // Gone first; the next comes disabled in a later turn and is enabled after that.
    buttons_[1]->hide();
    skintest::Settle();
    buttons_[2]->setEnabled(false);
    buttons_[2]->show();
    skintest::Settle();
    EXPECT_NE(QApplication::focusWidget(), buttons_[2]);
    buttons_[2]->setEnabled(true);
    // No Settle runs before this check: enabling the button passes it the focus at once.
    EXPECT_EQ(QApplication::focusWidget(), buttons_[2]);

    // The player moved on meanwhile: the focus stays where they put it.
    buttons_[2]->hide();
    skintest::Settle();
    // The focus moved to the field after the place emptied, and the button shown afterwards must
    // not take it.
    field_->setFocus();
    buttons_[0]->show();
    EXPECT_EQ(QApplication::focusWidget(), field_);
}

TEST(MessageBoxKeys, SpaceOrEnterOnItsButtonGiveIdOkWhileTheBoxIgnoresEnterAndEscape) {
    // Each key gets a new box, because DoModal returns only once the box has closed.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        skin::CDlgMessageBox box;
        box.SetPrompt(QStringLiteral("The disk is full."));
        bool stillUp = false;
        bool focused = false;
        // Runs inside DoModal's event loop, once the box is up.
        QTimer::singleShot(0, &box, [&] {
            focused = QTest::qWaitForWindowActive(&box);
            focused = focused && box.OkButton()->hasFocus();
            // Escape and Return go to the box itself, not to its button, and must leave it open.
            for (Qt::Key ignored : {Qt::Key_Escape, Qt::Key_Return}) QTest::keyClick(&box, ignored);
            skintest::Settle();
            stillUp = box.isVisible();
            // The key under test goes to whichever widget holds the focus, which should be the OK
            // button.
            QTest::keyClick(QApplication::focusWidget(), key);
            skintest::Settle();
            if (box.isVisible()) box.close();  // a failed press must not hang the test
        });
        EXPECT_EQ(box.DoModal(), skin::IDOK) << "key " << key;
        EXPECT_TRUE(focused) << "the box opens with its button focused";
        EXPECT_TRUE(stillUp);
    }
}

}  // namespace
