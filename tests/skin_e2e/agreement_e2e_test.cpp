/*
 * Runs the agreement dialog and a bare CHtmlCtrl on a real X display and checks what the user sees
 * and can do. AgreementOnScreen builds one DlgAgreeInfo for the whole suite after writing the
 * agreement files. Page state such as the scroll position and window.__probe therefore carries
 * from one test to the next in declaration order. Tests read page state through RunScript, which
 * turns the asynchronous runJavaScript callback into a blocking call, and read pixels from a
 * screen grab. HtmlViewAlone gives each test a fresh view in a host widget, and that view loads a
 * page written to a temporary folder.
 */
#include <QApplication>
#include <QMenu>
#include <QTcpServer>
#include <QTest>
#include <QWebEnginePage>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app/agreement_files.h"
#include "skin/agreement_folder.h"
#include "skin/dlg_agree_info.h"
#include "skin/html_ctrl.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/support/temp_dir.h"

namespace {

// Spins the event loop in 10 ms steps for at most 500 rounds (about 5 s) until the callback has
// fired; on timeout it returns an invalid QVariant, which converts to 0 or an empty string.
QVariant RunScript(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    for (int i = 0; i < 500 && !done; ++i) QTest::qWait(10);
    return result;
}

int ScrollTop(QWebEngineView* view) {
    return RunScript(view, QStringLiteral("document.getElementById('popArgeement').scrollTop")).toInt();
}

// Counts pixels whose red, green and blue each lie within tolerance of colour, ignoring alpha;
// with tolerance 2 and colour (0x93,0x7c,0x7c), a pixel (0x95,0x7a,0x7c) counts but
// (0x96,0x7c,0x7c) does not.
int CountNear(const QImage& shot, const QRect& area, QRgb colour, int tolerance) {
    return e2e::CountPixels(shot, area, [&](QRgb p) {
        return std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
               std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
    });
}

// Tests compare this count before and after an action to detect any new window, dialog or menu.
int VisibleTopLevels() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible();
    return n;
}

class AgreementOnScreen : public ::testing::Test {
protected:
    // Built once so the page loads only once; later tests rely on earlier ones, e.g.
    // ShowingAgainKeepsTheScrollPositionAndIKnowHides reads the window.__probe planted by
    // KeysAndTheRightButtonChangeNothing.
    static void SetUpTestSuite() {
        app::WriteAgreementFiles(skin::MakeAgreementFolder());  // what start-up writes
        dialog_ = new skin::DlgAgreeInfo;
        dialog_->Create(nullptr);
        dialog_->setGeometry(200, 150, 704, 413);
        dialog_->show();
    }
    static void TearDownTestSuite() {
        delete dialog_;
        dialog_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(dialog_->Built());
        // An earlier test may have hidden the dialog with I Know, so it is shown again before
        // waiting.
        if (!dialog_->isVisible()) dialog_->show();
        ASSERT_TRUE(e2e::WaitShown(dialog_));
        // Polls every 50 ms for up to 30 s, since the web engine can take long to start and load.
        ASSERT_TRUE(e2e::WaitFor([] { return dialog_->HtmlView()->DocumentReady(); }, 30000, 50))
            << "the page did not load";
    }
    // Events are sent to the view's focus proxy when it has one, and otherwise to the view itself,
    // so they reach the widget that holds the focus.
    QWidget* Input() {
        QWidget* proxy = dialog_->HtmlView()->focusProxy();
        return proxy ? proxy : dialog_->HtmlView();
    }
    static skin::DlgAgreeInfo* dialog_;
};
skin::DlgAgreeInfo* AgreementOnScreen::dialog_ = nullptr;

TEST_F(AgreementOnScreen, LoadsThePageFromTheAgreementFolder) {
    // The folder string is joined directly to the file name, so it is expected to end with a
    // separator.
    const QString expected = QString::fromStdString(skin::MakeAgreementFolder()) + QStringLiteral("agreement.html");
    EXPECT_EQ(dialog_->HtmlView()->url(), QUrl::fromLocalFile(expected));
    EXPECT_EQ(dialog_->HtmlView()->title(), QStringLiteral("Orvandel Online - End User Agreement"));
    // 22 paragraphs, jQuery present and one nicescroll instance show that the page and its scripts
    // loaded from the folder; a hidden body overflow means the body itself does not scroll.
    EXPECT_EQ(
        RunScript(dialog_->HtmlView(), QStringLiteral("document.querySelectorAll('#popArgeement p').length")).toInt(),
        22);
    EXPECT_EQ(RunScript(dialog_->HtmlView(), QStringLiteral("typeof jQuery")).toString(), QStringLiteral("function"));
    EXPECT_EQ(RunScript(dialog_->HtmlView(), QStringLiteral("$('#popArgeement').getNiceScroll().length")).toInt(), 1);
    EXPECT_EQ(RunScript(dialog_->HtmlView(), QStringLiteral("getComputedStyle(document.body).overflow")).toString(),
              QStringLiteral("hidden"));
}

TEST_F(AgreementOnScreen, LooksLikeOnePanelWithItsTitleAndScrollBar) {
    // Gives the page and its scroll bar time to paint before the grab.
    QTest::qWait(600);
    const QImage shot = e2e::GrabScreen();
    e2e::SaveScreenshot(shot, "agreement_dialog");
    const QPoint at = dialog_->geometry().topLeft();
    // Uses counts rather than exact pixels: more than 60 near-white pixels in the title strip, and
    // more than 200 pixels within 2 of the scroll-bar colour in the right-hand column.
    EXPECT_GT(CountNear(shot, QRect(at + QPoint(180, 15), QSize(340, 40)), qRgb(255, 255, 255), 10), 60) << "title";
    EXPECT_GT(CountNear(shot, QRect(at + QPoint(560, 50), QSize(120, 290)), qRgb(0x93, 0x7c, 0x7c), 2), 200)
        << "the scroll bar's cursor";
    // the page's copy of the panel and the dialog's own meet without a seam
    for (int x : {30, 120, 600}) {  // left and right of the button
        // Rows 346 and 354 straddle the join of the two panels; a grey difference above 8 at any
        // of the three columns would show a seam.
        const QRgb above = shot.pixel(at + QPoint(x, 346));
        const QRgb below = shot.pixel(at + QPoint(x, 354));
        EXPECT_LE(std::abs(qGray(above) - qGray(below)), 8) << x;
    }
    const QImage plate = dialog_->AckButton()->RenderFace();
    // The button's own pixel at (25,20) must appear unchanged on screen at (300,355), so the plate
    // sits at (275,335) in the dialog with nothing drawn over it.
    EXPECT_EQ(shot.pixel(at + QPoint(275 + 25, 335 + 20)), plate.pixel(25, 20)) << "I Know";
}

TEST_F(AgreementOnScreen, TabLeavesThePageForIKnowAndStaysThere) {
    dialog_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog_));
    // From the page either key must move focus to I Know, and pressed again on I Know it must
    // leave focus there.
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        Input()->setFocus(Qt::MouseFocusReason);  // as a click on the page gives it
        ASSERT_EQ(dialog_->focusWidget(), Input());
        QTest::keyClick(Input(), key);
        EXPECT_EQ(dialog_->focusWidget(), dialog_->AckButton()) << "key " << key << ": the keyboard is not caught";
        QTest::keyClick(dialog_->AckButton(), key);
        EXPECT_EQ(dialog_->focusWidget(), dialog_->AckButton()) << "key " << key << ": I Know is the one stop";
    }
}

TEST_F(AgreementOnScreen, KeysAndTheRightButtonChangeNothing) {
    QWebEngineView* view = dialog_->HtmlView();
    // Plants a marker and resets the scroll, and the trailing 1 gives the script a plain result; a
    // reload caused by any key below would lose the marker.
    RunScript(view, QStringLiteral("window.__probe = 42; document.getElementById('popArgeement').scrollTop = 0; 1"));
    const int windows = VisibleTopLevels();
    // Each of these would normally scroll, reload, submit or close; afterwards the scroll must
    // still be 0 and nothing else may have changed.
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_End, Qt::Key_Down, Qt::Key_Space, Qt::Key_F5, Qt::Key_Return,
                        Qt::Key_Escape, Qt::Key_Backspace}) {
        QTest::keyClick(Input(), key);
    }
    QTest::keyClick(Input(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Input(), Qt::Key_R, Qt::ControlModifier);
    QTest::mouseClick(Input(), Qt::RightButton, {}, QPoint(300, 150));
    // Leaves time for any delayed effect, such as a reload or a context menu, before the checks.
    QTest::qWait(800);
    EXPECT_EQ(ScrollTop(view), 0);
    EXPECT_EQ(RunScript(view, QStringLiteral("window.__probe")).toInt(), 42) << "the page was not reloaded";
    EXPECT_EQ(RunScript(view, QStringLiteral("String(window.getSelection())")).toString(), QString());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "no context menu";
    EXPECT_EQ(VisibleTopLevels(), windows);
    EXPECT_TRUE(dialog_->isVisible()) << "Enter and Escape do not close it";

    // the wheel still scrolls the agreement text
    const QPoint inside(300, 150);
    // A delta of -360 is three downward notches of 120; the test only needs scrollTop above 0
    // within 3 s.
    QWheelEvent wheel(inside, Input()->mapToGlobal(inside), QPoint(), QPoint(0, -360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(Input(), &wheel);
    EXPECT_TRUE(e2e::WaitFor([&] { return ScrollTop(view) > 0; }, 3000, 50));
}

// Clicking I Know at (86,37) hides the dialog; showing it again must not reload the page, so the
// scroll stays at 120 and the earlier marker survives.
TEST_F(AgreementOnScreen, ShowingAgainKeepsTheScrollPositionAndIKnowHides) {
    QWebEngineView* view = dialog_->HtmlView();
    RunScript(view, QStringLiteral("document.getElementById('popArgeement').scrollTop = 120; 1"));
    ASSERT_TRUE(e2e::WaitFor([&] { return ScrollTop(view) == 120; }, 2000, 50));
    QTest::mouseClick(dialog_->AckButton(), Qt::LeftButton, {}, QPoint(86, 37));
    QTest::qWait(200);
    EXPECT_FALSE(dialog_->isVisible());
    dialog_->show();
    ASSERT_TRUE(e2e::WaitShown(dialog_));
    EXPECT_EQ(ScrollTop(view), 120);
    EXPECT_EQ(RunScript(view, QStringLiteral("window.__probe")).toInt(), 42) << "not reloaded";
}

class HtmlViewAlone : public ::testing::Test {
protected:
    void SetUp() override {
        host_.resize(400, 300);
        view_ = new skin::CHtmlCtrl(&host_);
        view_->setGeometry(0, 0, 400, 300);
        host_.show();
    }
    // Each call overwrites page.html in the test's own temporary folder and navigates to it by
    // local path.
    void Load(const std::string& html) {
        testsupport::WriteFile(dir_ / "page.html", html);
        view_->Navigate(QString::fromStdString((dir_ / "page.html").string()));
    }
    testsupport::TempDir dir_;
    QWidget host_;
    skin::CHtmlCtrl* view_ = nullptr;
};

TEST_F(HtmlViewAlone, ScriptErrorsAndScriptDialogsNeverShow) {
    ASSERT_TRUE(e2e::WaitShown(&host_));
    const int windows = VisibleTopLevels();
    // Only the last script sets the title, so seeing it proves that the dialogs and the error did
    // not stop the page.
    Load("<html><body><script>alert('boom'); confirm('sure?'); prompt('name?');</script>"
         "<script>undefinedFunction();</script><script>document.title = 'after-errors';</script></body></html>");
    ASSERT_TRUE(e2e::WaitFor([&] { return view_->title() == QStringLiteral("after-errors"); }, 20000, 50));
    QTest::qWait(300);
    EXPECT_EQ(VisibleTopLevels(), windows);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(HtmlViewAlone, NeverReachesTheNetwork) {
    ASSERT_TRUE(e2e::WaitShown(&host_));
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.serverPort());
    // Every kind of subresource, plus a fetch, points at a local listening server; the fetch
    // failure is caught so the title is still set at the end.
    Load("<html><head><link rel='stylesheet' href='" + origin + "/a.css'><script src='" + origin +
         "/b.js'></script></head><body><img src='" + origin + "/c.png'><iframe src='" + origin +
         "/d.html'></iframe><script>fetch('" + origin +
         "/e').catch(function(){});"
         "document.title = 'loaded';</script></body></html>");
    ASSERT_TRUE(e2e::WaitFor([&] { return view_->title() == QStringLiteral("loaded"); }, 20000, 50));
    // Waits 1.5 s for a connection, and none may arrive.
    EXPECT_FALSE(server.waitForNewConnection(1500));
    EXPECT_FALSE(server.hasPendingConnections());
    // nor can the page navigate itself away to a server
    RunScript(view_, QString::fromStdString("location.href = '" + origin + "/f'; 1"));
    EXPECT_FALSE(server.waitForNewConnection(1500));
    // After the attempted navigation the view must still show a local file.
    EXPECT_TRUE(view_->url().isLocalFile());
}

}  // namespace
