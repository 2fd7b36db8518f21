#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/morvane_downloader_app.h"
#include "skin/dlg_message_box.h"

namespace {

using app::MorvaneDownloaderApp;

skin::CDlgMessageBox* OpenBox() { return dynamic_cast<skin::CDlgMessageBox*>(QApplication::activeModalWidget()); }

void PressOk(skin::CDlgMessageBox* box) { QTest::mouseClick(box->OkButton(), Qt::LeftButton, {}, QPoint(86, 37)); }

TEST(MessageRoutine, GoesThroughTheSkinnedBoxOverTheMainWindow) {
    MorvaneDownloaderApp* application = MorvaneDownloaderApp::Instance();
    ASSERT_NE(application, nullptr);
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 1357, 719);
    application->SetMainWindow(&mainWindow);
    QPoint at;
    QString prompt;
    QTimer::singleShot(0, [&] {
        skin::CDlgMessageBox* box = OpenBox();
        ASSERT_NE(box, nullptr);
        at = box->pos();
        prompt = box->Prompt();
        PressOk(box);
    });
    const unsigned yesNo = 4;  // the button set asked for is not offered: there is one button
    EXPECT_EQ(application->DoMessageBox(QStringLiteral("Quit the installer?"), yesNo, 0), skin::IDOK);
    EXPECT_EQ(at, QPoint(526, 193));
    EXPECT_EQ(prompt, QStringLiteral("Quit the installer?"));
    application->SetMainWindow(nullptr);
}

TEST(MessageRoutine, ClosingTheBoxAnotherWayGivesIdCancel) {
    QTimer::singleShot(0, [] {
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
        QTimer::singleShot(0, [&, first] {
            skin::CDlgMessageBox* second = OpenBox();
            ASSERT_NE(second, nullptr);
            ASSERT_NE(second, first);
            PressOk(second);
        });
        inner = application->DoMessageBox(QStringLiteral("second"));
    });
    const int outer = application->DoMessageBox(QStringLiteral("first"));
    EXPECT_EQ(inner, skin::IDOK);
    EXPECT_EQ(outer, skin::IDCANCEL) << "closed when the later box was dismissed";
}

}  // namespace
