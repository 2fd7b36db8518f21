/*
 * Shows a CTranslucentDialog with a sample companion of skin controls on the X display. It then
 * checks the composed screen pixel by pixel against the shared art, the options panel image and
 * each control's own rendering, comparing colours with alpha dropped. Window supplies the
 * companion through MakeControlDialog and adds no layer children. A full-screen green Underlay and
 * an event filter on the window's QWindow then show where warped pointer motion lands: holes in
 * the art pass it to the underlay, while the art and a shown panel keep it. The panel is switched
 * through skin::SetPanelShown, and the window is minimised and restored through layer messages.
 */
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

#include "skin/bmp_prog_ctrl.h"
#include "skin/check_button.h"
#include "skin/layer_messages.h"
#include "skin/shared_images.h"
#include "skin/standard_dialog.h"
#include "skin/t_button.h"
#include "skin/translucent_dialog.h"
#include "skin/x_static.h"
#include "tests/skin_e2e/screen_probe.h"

namespace {

class SampleCompanion : public skin::CStandardDialog {
public:
    // The controls are members built with the dialog as parent, so they live and die with it;
    // OnInitDialog gives them their place and state.
    explicit SampleCompanion(QWidget* parent)
        : skin::CStandardDialog(102, Qt::black, parent),
          install(this),
          agree(this),
          label(this),
          bar(this),
          thin(this) {}
    bool OnInitDialog() override {
        install.setGeometry(655, 402, 253, 80);
        install.SetImages(6051, 6054, 6052, 6038, true, 0, 0, true);
        agree.setGeometry(576, 482, 39, 31);
        agree.SetChecked(1);
        label.setGeometry(617, 488, 198, 31);
        label.SetTextStyle(QColor(0xFF, 0xB5, 0x51), Qt::white, QStringLiteral("微软雅黑"), 19, true);
        label.SetText(QStringLiteral("I have read and agree to the"));
        // The 12-pixel download bar covers rows 357 to 368 and the 3-pixel extract bar starts at
        // row 370, one row below it.
        bar.setGeometry(303, 357, 996, 12);
        bar.SetBarKind(skin::BarKind::kDownload);
        bar.SetRange(0, 100);
        bar.SetPos(60);
        thin.setGeometry(303, 370, 996, 3);
        thin.SetBarKind(skin::BarKind::kExtract);
        thin.SetRange(0, 100);
        thin.SetPos(25);
        return true;
    }
    skin::CTButton install;
    skin::CCheckButton agree;
    skin::CXStatic label;
    skin::CBmpProgCtrl bar, thin;
};

class Window : public skin::CTranslucentDialog {
protected:
    skin::CStandardDialog* MakeControlDialog() override { return new SampleCompanion(this); }
    void InitLayerChildren() override {}
};

// A plain green window under the translucent one that records where the pointer reached it.
class Underlay : public QWidget {
public:
    Underlay() {
        setMouseTracking(true);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0, 160, 0));
        setPalette(p);
    }
    int moves = 0;

protected:
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

// Counts mouse moves sent to the object it filters and lets every event pass on unchanged.
class MoveCounter : public QObject {
public:
    int moves = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove) ++moves;
        return false;
    }
};

// Drops alpha so that grabbed and rendered pixels compare by colour only.
QRgb Rgb(QRgb p) {
    return qRgb(qRed(p), qGreen(p), qBlue(p));
}

TEST(LayeredWindowOnScreen, ShowsTheArtWithHolesAndThePanelOnRequest) {
    skin::LoadSharedImages();
    skin::SetPanelShown(false);
    const QImage sheet = *skin::BackgroundSheet()->Image();
    const QImage panel = *skin::OptionsPanelImage()->Image();
    auto window = std::make_unique<Window>();
    window->Initialise();
    window->show();
    ASSERT_TRUE(e2e::WaitShown(window.get()));
    const QPoint origin = window->geometry().topLeft();
    // Centred on the 1600x1000 display: ((1600-1357)/2, (1000-719)/2) = (121, 140).
    EXPECT_EQ(origin, QPoint((1600 - 1357) / 2, (1000 - 719) / 2));

    QImage shot = e2e::GrabScreen();
    e2e::SaveScreenshot(shot, "layered_window");
    const QRgb white = qRgb(255, 255, 255);
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(785, 150))), Rgb(sheet.pixel(785, 150))) << "the logo";
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(1000, 300))), Rgb(sheet.pixel(1000, 300))) << "the landscape";
    // The Xvfb root is white, so a hole shows as white.
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(100, 300))), white) << "left of the art is a hole";
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(700, 640))), white) << "the panel is not shown";
    auto* companion = static_cast<SampleCompanion*>(window->Companion());
    const QImage plate = companion->install.RenderFace();
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(655 + 126, 402 + 40))), Rgb(plate.pixel(126, 40))) << "the install plate";
    const QImage bar = companion->bar.RenderFace();
    // Row 363 is row 6 of the download bar (357+6); at 60% of 996 the fill ends near column 597,
    // so column 300 is filled and column 900 shows the sheet.
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(303 + 300, 363))), Rgb(bar.pixel(300, 6))) << "the filled bar";
    EXPECT_GT(qRed(shot.pixel(origin + QPoint(303 + 300, 363))), 60);
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(303 + 900, 363))), Rgb(sheet.pixel(303 + 900, 363))) << "the empty track";

    skin::SetPanelShown(true);
    ASSERT_TRUE(e2e::WaitShown(window.get()));
    shot = e2e::GrabScreen();
    e2e::SaveScreenshot(shot, "layered_window_panel");
    // The panel image is placed at (213,558), so the screen point (700,640) reads the panel at
    // (487,82).
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(700, 640))), Rgb(panel.pixel(700 - 213, 640 - 558))) << "the panel";
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(785, 150))), Rgb(sheet.pixel(785, 150)));
    skin::SetPanelShown(false);
    ASSERT_TRUE(e2e::WaitShown(window.get()));

    // the X server routes the pointer by the window's shape: holes reach the window underneath
    Underlay underlay;
    underlay.show();
    ASSERT_TRUE(e2e::WaitShown(&underlay));
    // Raised again after the underlay appears so that the translucent window lies on top.
    window->raise();
    ASSERT_TRUE(e2e::WaitShown(window.get()));
    EXPECT_EQ(Rgb(e2e::GrabScreen().pixel(origin + QPoint(100, 300))), qRgb(0, 160, 0)) << "a hole shows what is below";
    MoveCounter onWindow;
    // The filter is on the QWindow, so it counts moves for the whole window whichever child widget
    // lies under the pointer.
    window->windowHandle()->installEventFilter(&onWindow);
    underlay.moves = 0;
    // Two warps inside the hole make sure at least one motion is reported.
    e2e::WarpPointer(origin + QPoint(100, 300));
    e2e::WarpPointer(origin + QPoint(110, 320));
    EXPECT_GT(underlay.moves, 0);
    EXPECT_EQ(onWindow.moves, 0);
    underlay.moves = 0;
    e2e::WarpPointer(origin + QPoint(785, 150));
    e2e::WarpPointer(origin + QPoint(790, 160));
    EXPECT_GT(onWindow.moves, 0);
    EXPECT_EQ(underlay.moves, 0);

    skin::SetPanelShown(true);
    ASSERT_TRUE(e2e::WaitShown(window.get()));
    underlay.moves = 0;
    onWindow.moves = 0;
    e2e::WarpPointer(origin + QPoint(700, 640));
    e2e::WarpPointer(origin + QPoint(705, 650));
    EXPECT_GT(onWindow.moves, 0) << "the panel takes the pointer while it is shown";
    EXPECT_EQ(underlay.moves, 0);

    skin::SetPanelShown(false);
    underlay.hide();
    // The panel was switched off first, so restoring must not bring it back.
    window->Handle()->Send(skin::WM_LAYER_MINIMIZE, 0, 0);
    QTest::qWait(300);
    window->Handle()->Send(skin::WM_LAYER_RESTORE, 0, 0);
    ASSERT_TRUE(e2e::WaitShown(window.get()));
    shot = e2e::GrabScreen();
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(700, 640))), white) << "the panel has gone again";
    EXPECT_EQ(Rgb(shot.pixel(origin + QPoint(785, 150))), Rgb(sheet.pixel(785, 150)));
    window.reset();
}

}  // namespace
