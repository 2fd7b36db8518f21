/*
 * Checks that the application's DoMessageBox shows the skinned CDlgMessageBox modally and returns
 * its answer, and that toolkit warnings are routed into that box. DoMessageBox blocks until the
 * box closes, so each test first schedules a timer callback. The callback runs inside the box's
 * modal loop, finds the box as the active modal widget, and answers or closes it. All tests share
 * the one application instance, so a test that sets a main window clears it again before it ends.
 */
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/framework_box_route.h"
#include "app/morvane_downloader_app.h"
#include "skin/dlg_message_box.h"

namespace {

using app::MorvaneDownloaderApp;

// Null when no modal widget is active, or when the active one is not the skinned box (for example
// a toolkit QMessageBox).
skin::CDlgMessageBox* OpenBox() {
    return dynamic_cast<skin::CDlgMessageBox*>(QApplication::activeModalWidget());
}

void PressOk(skin::CDlgMessageBox* box) {
    // The click point is in the button's own coordinates.
    QTest::mouseClick(box->OkButton(), Qt::LeftButton, {}, QPoint(86, 37));
}

TEST(MessageRoutine, GoesThroughTheSkinnedBoxOverTheMainWindow) {
    MorvaneDownloaderApp* application = MorvaneDownloaderApp::Instance();
    ASSERT_NE(application, nullptr);
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 1357, 719);
    application->SetMainWindow(&mainWindow);
    QPoint at;
    QString prompt;
    // A zero-delay timer fires only after DoMessageBox has entered the box's event loop. An ASSERT
    // failure in here returns from the lambda only.
    QTimer::singleShot(0, [&] {
        skin::CDlgMessageBox* box = OpenBox();
        ASSERT_NE(box, nullptr);
        at = box->pos();
        prompt = box->Prompt();
        PressOk(box);
    });
    const unsigned yesNo = 4;  // the button set asked for is not offered: there is one button
    EXPECT_EQ(application->DoMessageBox(QStringLiteral("Quit the installer?"), yesNo, 0), skin::IDOK);
    // The expected place depends on the main window's geometry set above, so changing that
    // geometry changes this value.
    EXPECT_EQ(at, QPoint(526, 193));
    EXPECT_EQ(prompt, QStringLiteral("Quit the installer?"));
    // Cleared so the application does not keep the address of this local widget after the test.
    application->SetMainWindow(nullptr);
}

TEST(MessageRoutine, ClosingTheBoxAnotherWayGivesIdCancel) {
    QTimer::singleShot(0, [] {
        // close() ends the box without any button, and DoMessageBox reports that as IDCANCEL.
        if (skin::CDlgMessageBox* box = OpenBox()) box->close();
    });
    EXPECT_EQ(MorvaneDownloaderApp::Instance()->DoMessageBox(QStringLiteral("tips")), skin::IDCANCEL);
}

TEST(MessageRoutine, DismissingALaterBoxAlsoClosesTheEarlierOne) {
    MorvaneDownloaderApp* application = MorvaneDownloaderApp::Instance();
    int inner = 0;
    QTimer::singleShot(0, [&] {
        skin::CDlgMessageBox* first = OpenBox();
        ASSERT_NE(first, nullptr);
        // Queued before the inner DoMessageBox starts, so it fires inside the second box's loop,
        // which is nested in the first box's loop.
        QTimer::singleShot(0, [&, first] {
            skin::CDlgMessageBox* second = OpenBox();
            ASSERT_NE(second, nullptr);
            ASSERT_NE(second, first);
            PressOk(second);
        });
        inner = application->DoMessageBox(QStringLiteral("second"));
    });
    // This call returns only after the whole first callback, including the inner box, has finished
    // inside its loop.
    const int outer = application->DoMessageBox(QStringLiteral("first"));
    EXPECT_EQ(inner, skin::IDOK);
    EXPECT_EQ(outer, skin::IDCANCEL) << "closed when the later box was dismissed";
}

// The toolkit's own warning (a folder chooser told of a folder that is not there) comes up as the
// skinned box, and its box never reaches the screen; the program's own boxes are left alone.
TEST(MessageRoutine, TheToolkitsOwnWarningsGoThroughTheSkinnedBox) {
    MorvaneDownloaderApp* application = MorvaneDownloaderApp::Instance();
    // The route hands a toolkit warning's text to this callback, so the warning appears as the
    // skinned box and its answer comes from DoMessageBox.
    app::FrameworkBoxRoute route(nullptr, [&](const QString& prompt) { return application->DoMessageBox(prompt); });
    QString prompt;
    bool toolkitBoxOffScreen = false;
    int toolkitBoxes = 0;
    QTimer answer;
    // The skinned box comes up at some point inside accept(), so a repeating timer looks for it;
    // ticks that find no skinned box do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        skin::CDlgMessageBox* box = OpenBox();
        if (!box) return;
        prompt = box->Prompt();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* toolkit = qobject_cast<QMessageBox*>(w); toolkit && toolkit->isVisible()) {
                ++toolkitBoxes;
                // Only the last visible toolkit box is recorded, which is enough because exactly
                // one is expected.
                toolkitBoxOffScreen = toolkit->testAttribute(Qt::WA_DontShowOnScreen);
            }
        }
        PressOk(box);
    });
    answer.start(20);

    QFileDialog chooser(nullptr, QStringLiteral("Install To"), QDir::tempPath());
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.selectFile(QDir::tempPath() + QStringLiteral("/no-such-folder-for-the-chooser"));
    chooser.show();
    // accept is virtual, so the call through the QDialog reference still reaches the chooser's own
    // accept.
    static_cast<QDialog&>(chooser).accept();  // the OK of the chooser: it warns and stays open
    EXPECT_TRUE(prompt.contains(QStringLiteral("no-such-folder-for-the-chooser"))) << prompt.toStdString();
    EXPECT_TRUE(prompt.contains(QStringLiteral("Directory not found"))) << prompt.toStdString();
    EXPECT_EQ(toolkitBoxes, 1);
    EXPECT_TRUE(toolkitBoxOffScreen);
    EXPECT_TRUE(chooser.isVisible());
    EXPECT_FALSE(QApplication::activeModalWidget() && qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
        << "the toolkit's box has ended";
    chooser.hide();

    prompt.clear();
    QMessageBox own(QMessageBox::Question, QStringLiteral("tips"), QStringLiteral("Are you sure you want to quit?"),
                    QMessageBox::Yes | QMessageBox::No);
    app::FrameworkBoxRoute::MarkOwn(own);
    // With own as context, the click is dropped if own is destroyed first. The answer timer keeps
    // ticking meanwhile, but it finds no skinned box, and that is what leaves prompt empty.
    QTimer::singleShot(300, &own, [&own] { own.button(QMessageBox::No)->click(); });
    EXPECT_EQ(own.exec(), QMessageBox::No);
    EXPECT_TRUE(prompt.isEmpty()) << "no skinned box for the program's own question";
    EXPECT_FALSE(own.testAttribute(Qt::WA_DontShowOnScreen));
}

}  // namespace
