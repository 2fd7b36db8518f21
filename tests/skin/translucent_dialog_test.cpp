/*
 * Exercises the translucent window through a test subclass. The subclass supplies a companion
 * dialog with one image button and one line edit, and counts calls to InitLayerChildren. The
 * fixture clears the global panel flag, builds and initialises the window, then shows it and waits
 * for it to be exposed; TearDown clears the flag and destroys the window. The tests cover centring
 * on the screen, the input mask taken from the sheet's alpha, the panel flag, the composed
 * picture, layer messages sent through Handle() (also from another thread), dragging, and a modal
 * run that ignores Enter and Escape.
 */
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "skin/layer_messages.h"
#include "skin/shared_images.h"
#include "skin/standard_dialog.h"
#include "skin/t_button.h"
#include "skin/translucent_dialog.h"
#include "tests/skin/skin_fixtures.h"

namespace {

// A window with one image button and one text field on its companion.
class SampleCompanion : public skin::CStandardDialog {
public:
    // The controls are members constructed with the dialog as parent; OnInitDialog only sets their
    // positions.
    explicit SampleCompanion(QWidget* parent)
        : skin::CStandardDialog(102, Qt::black, parent), button(this), field(this) {}
    bool OnInitDialog() override {
        button.setGeometry(655, 402, 253, 80);
        button.SetImages(6051, 6054, 6052, 6038, true, 0, 0, true);
        field.setGeometry(586, 590, 399, 26);
        return true;
    }
    skin::CTButton button;
    QLineEdit field;
};

class Window : public skin::CTranslucentDialog {
public:
    int initLayerCalls = 0;

protected:
    // The window calls this to make its companion; companion() below casts the result back to this
    // type.
    skin::CStandardDialog* MakeControlDialog() override { return new SampleCompanion(this); }
    // Only counts calls, so the test can check that it runs once.
    void InitLayerChildren() override { ++initLayerCalls; }
};

class TranslucentDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        skintest::EnsureSharedImages();
        // The panel flag is global, so it is cleared before the window is built and the mask does
        // not depend on an earlier test.
        skin::SetPanelShown(false);
        window_ = std::make_unique<Window>();
        ASSERT_TRUE(window_->Initialise());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        skintest::Settle();
    }
    void TearDown() override {
        skin::SetPanelShown(false);
        window_.reset();
    }
    // Valid only because MakeControlDialog returns a SampleCompanion.
    SampleCompanion* companion() { return static_cast<SampleCompanion*>(window_->Companion()); }
    // Sends a layer message with lParam 0 through the window's handle and returns the answer.
    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam) {
        return window_->Handle()->Send(message, wParam, 0);
    }

    std::unique_ptr<Window> window_;
};

TEST(Centring, CentresOnTheWorkAreaWithNegativeOffsetsWhenItIsSmaller) {
    struct Case {
        QRect work;
        QPoint at;
    } cases[] = {
        {{0, 0, 1920, 1040}, {281, 160}},
        {{0, 0, 800, 600}, {-278, -59}},  // truncation toward zero, not flooring
        {{100, 30, 1357, 719}, {100, 30}},
        {{0, 0, 1024, 700}, {-166, -9}},
    };
    // Each point is the work area's left + (width − 1357) / 2 and top + (height − 719) / 2 in C++
    // division. For 800×600: −557 / 2 = −278 and −119 / 2 = −59.
    for (const Case& c : cases)
        EXPECT_EQ(skin::CTranslucentDialog::CentredOn(c.work, {1357, 719}), c.at) << c.work.width();
}

TEST_F(TranslucentDialogTest, TakesTheSheetsSizeAndCentresOnTheScreen) {
    EXPECT_EQ(window_->size(), QSize(1357, 719));
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window_->pos(), skin::CTranslucentDialog::CentredOn(work, QSize(1357, 719)));
    EXPECT_EQ(window_->initLayerCalls, 1);
    ASSERT_NE(companion(), nullptr);
    EXPECT_EQ(companion()->geometry(), window_->rect());
    // The window was already initialised in SetUp, so this second call is refused.
    EXPECT_FALSE(window_->Initialise()) << "only once";
    EXPECT_TRUE(window_->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window_->testAttribute(Qt::WA_TranslucentBackground));
}

TEST_F(TranslucentDialogTest, TransparentSheetPixelsAreOutsideTheInputMask) {
    const QImage sheet = skintest::Sheet();
    const QRegion mask = window_->mask();
    int checked = 0;
    // Samples every third pixel in both directions: 453 × 240 = 108,720 points over the 1357×719
    // sheet.
    for (int y = 0; y < sheet.height(); y += 3) {
        for (int x = 0; x < sheet.width(); x += 3) {
            // A point is in the mask exactly where the sheet pixel has non-zero alpha; ASSERT
            // stops at the first mismatch instead of reporting thousands.
            ASSERT_EQ(mask.contains(QPoint(x, y)), qAlpha(sheet.pixel(x, y)) != 0) << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100000);
}

TEST_F(TranslucentDialogTest, PanelFlagShowsThePanelAtOnce) {
    const QPoint inPanel(skin::kPanelLeft + 300, skin::kPanelTop + 80);
    // This point, 300 right and 80 down inside the panel area, is outside the mask while the panel
    // is hidden.
    EXPECT_FALSE(window_->mask().contains(inPanel));
    skintest::PaintCounter paints(window_.get());
    // Setting the global flag alone repaints the window and adds the panel to its mask, with no
    // call made on the window.
    skin::SetPanelShown(true);
    skintest::Settle();
    EXPECT_GE(paints.count, 1);
    EXPECT_TRUE(window_->mask().contains(inPanel));
    const QImage shown = window_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // At that offset the window shows the panel picture's own pixel.
    EXPECT_EQ(shown.pixel(inPanel), skintest::Picture(6039).pixel(300, 80));

    skin::SetPanelShown(false);
    skintest::Settle();
    EXPECT_FALSE(window_->mask().contains(inPanel));
    const QImage hidden = window_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Once the panel is hidden again, the point is fully transparent on screen.
    EXPECT_EQ(qAlpha(hidden.pixel(inPanel)), 0);
}

TEST_F(TranslucentDialogTest, ComposedPictureIsTheSheetAndControlsMatchIt) {
    const QImage shown = window_->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage sheet = skintest::Sheet();
    // Points away from the controls show the sheet unchanged, including the transparent (20, 20).
    for (QPoint p : {QPoint(785, 150), QPoint(400, 300), QPoint(1300, 500), QPoint(20, 20)}) {
        EXPECT_EQ(shown.pixel(p), sheet.pixel(p)) << p.x() << "," << p.y();
    }
    // the plate's transparent corner shows exactly the sheet under the button
    EXPECT_EQ(shown.pixel(656, 403), sheet.pixel(656, 403));
    // The button at (655, 402) shows its picture's centre pixel (126, 40) at its own centre.
    EXPECT_EQ(shown.pixel(655 + 126, 402 + 40), skintest::Picture(6051).pixel(126, 40));
}

TEST_F(TranslucentDialogTest, LayerRequests) {
    skintest::PaintCounter paints(window_.get());
    // A refresh with wParam 1 is answered with 1 but causes no repaint; wParam 0 does repaint.
    EXPECT_EQ(Send(skin::WM_LAYER_REFRESH, 1), 1);
    skintest::Settle();
    EXPECT_EQ(paints.count, 0) << "wParam 1 does nothing";
    EXPECT_EQ(Send(skin::WM_LAYER_REFRESH, 0), 1);
    skintest::Settle();
    EXPECT_GE(paints.count, 1);

    EXPECT_EQ(Send(skin::WM_LAYER_MINIMIZE, 0), 1);
    skintest::Settle();
    EXPECT_TRUE(window_->isMinimized());
    EXPECT_EQ(Send(skin::WM_LAYER_RESTORE, 0), 1);
    skintest::Settle();
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(companion()->isVisible());
    // One past the restore message is not a layer request and is answered with 0.
    EXPECT_EQ(Send(skin::WM_LAYER_RESTORE + 1, 0), 0);
}

TEST_F(TranslucentDialogTest, RequestsFromAnotherThreadRunOnTheWindowsThread) {
    std::atomic<std::intptr_t> result{-1};
    std::atomic<bool> done{false};
    // The worker's Send returns 1 only after the window's thread has handled it; its Post just
    // queues the minimize.
    std::thread worker([&] {
        result = window_->Handle()->Send(skin::WM_LAYER_REFRESH, 0, 0);
        window_->Handle()->Post(skin::WM_LAYER_MINIMIZE, 0, 0);
        done = true;
    });
    // The main thread keeps its event loop running, for at most 500 × 10 ms, because the worker's
    // Send needs it to answer; join() comes only after that.
    for (int i = 0; i < 500 && !done; ++i) QTest::qWait(10);
    worker.join();
    skintest::Settle();
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(window_->isMinimized());
}

TEST_F(TranslucentDialogTest, DraggingTheArtMovesTheWindowButNotFromAControl) {
    const QPoint start = window_->pos();
    // Dragging bare art by (30, 20) moves the window by the same amount.
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, QPoint(785, 150));
    QTest::mouseMove(window_.get(), QPoint(815, 170));
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, QPoint(815, 170));
    skintest::Settle();
    EXPECT_EQ(window_->pos(), start + QPoint(30, 20));

    const QPoint before = window_->pos();
    // The same kind of drag starting on the companion's button must leave the window where it was.
    QTest::mousePress(&companion()->button, Qt::LeftButton, {}, QPoint(100, 30));
    QTest::mouseMove(&companion()->button, QPoint(140, 60));
    QTest::mouseRelease(&companion()->button, Qt::LeftButton, {}, QPoint(140, 60));
    skintest::Settle();
    EXPECT_EQ(window_->pos(), before);
}

TEST_F(TranslucentDialogTest, EnterAndEscapeDoNothing) {
    QSignalSpy returns(&companion()->field, &QLineEdit::returnPressed);
    companion()->field.setFocus();
    int result = -1;
    // Runs inside DoModal's loop; each key goes both to the field and to the window.
    QTimer::singleShot(0, window_.get(), [&] {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(&companion()->field, key);
            QTest::keyClick(window_.get(), key);
        }
        skintest::Settle();
        EXPECT_TRUE(window_->isVisible());
        EXPECT_EQ(returns.count(), 0);
        QTest::keyClick(&companion()->field, Qt::Key_A);  // other keys still arrive
        EXPECT_EQ(companion()->field.text(), QStringLiteral("a"));
        companion()->OnCancel();  // the companion's Cancel ends the modal run
    });
    result = window_->DoModal();
    // The companion's Cancel makes DoModal return 1 and hides the window.
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(window_->isVisible());
}

TEST(TranslucentDialogLifetime, DestroyingTheWindowFreesTheSharedPictures) {
    skintest::EnsureSharedImages();
    {
        Window window;
        window.Initialise();
        // While the window lives, it is the listener that the panel flag notifies.
        EXPECT_EQ(skin::RenderListener(), &window);
    }
    EXPECT_EQ(skin::BackgroundSheet(), nullptr);
    EXPECT_EQ(skin::OptionsPanelImage(), nullptr);
    EXPECT_EQ(skin::RenderListener(), nullptr);
    // With no listener left, changing the flag has no one to notify.
    skin::SetPanelShown(true);  // nobody to tell: nothing happens
    skin::SetPanelShown(false);
    // Reloads the pictures so that later tests in the same run find them.
    skintest::EnsureSharedImages();
}

}  // namespace
