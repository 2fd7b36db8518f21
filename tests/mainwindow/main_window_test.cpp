/*
 * Drives the installer's main window on the offscreen platform, or under Wayland when the test
 * command chooses it, and checks what the player sees and what the workflow receives. A global
 * environment makes one temporary home, settings folder and working folder, points every host
 * variable at a closed loopback port and creates the single QApplication. Each MainWindow test
 * builds a fresh translucent window, takes its companion dialog and swaps that dialog's question
 * asker and process end for recorders. Tests set the installer's state directly, draw or click,
 * and read controls back by id; several put the phase back to idle at their end.
 */
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "app/chooser_start_folder.h"
#include "app/max_rate_line.h"
#include "app/morvane_downloader_dlg.h"
#include "app/translucent_dlg.h"
#include "down/down_api.h"
#include "down/nn_down.h"
#include "skin/shared_images.h"
#include "skin/web_engine_setup.h"
#include "tests/support/loopback_port.h"
#include "tests/support/quiet_debug.h"
#include "tests/support/temp_dir.h"
#include "workflow/install_folder.h"
#include "workflow/install_state.h"
#include "workflow/progress_display.h"
#include "workflow/registry_store.h"

// The main window on the offscreen platform: its start-up, the control rules, the quit question
// and the workflow's requests made from other threads.
namespace {

namespace fs = std::filesystem;

// One folder for the whole program: home, settings store, an empty drive table; every host a
// loopback port that nothing listens on.
class MainWindowEnvironment : public ::testing::Environment {
public:
    // Everything the program reads from the environment and the working folder is set before the
    // QApplication is made.
    void SetUp() override {
        dir_ = std::make_unique<testsupport::TempDir>();
        // Made ahead under the temporary home that HOME and XDG_CONFIG_HOME point to below.
        fs::create_directories(dir_->path() / "home" / ".config" / "Brightfen");
        // With no fixed drive the default folder is relative: its parents exist here, so the
        // one level the window creates succeeds.
        fs::create_directories(dir_->path() / "cwd" / "Games" / "Halvorn");
        ::chdir((dir_->path() / "cwd").c_str());
        // One port reported free, with nothing started on it, serves as the address of every host,
        // so no request reaches a real server.
        const std::string closed = "127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort());
        for (const char* name :
             {"MORVANE_PRIMARY_HOST", "MORVANE_CDN_HOST", "MORVANE_SECONDARY_HOST", "MORVANE_REPORT_HOST"}) {
            setenv(name, closed.c_str(), 1);
        }
        setenv("HOME", (dir_->path() / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_->path() / "home" / ".config").c_str(), 1);
        // /dev/null reads as an empty table, so the window finds no fixed drive.
        setenv("MORVANE_MOUNTS", "/dev/null", 1);
        // Offscreen, unless the test command runs it once more under a Wayland compositor.
        if (qgetenv("QT_QPA_PLATFORM") != "wayland") qputenv("QT_QPA_PLATFORM", "offscreen");
        skin::PrepareWebEngineProcess();
        // QApplication keeps references to argc and argv for its whole life, so they are statics
        // that outlive it.
        static int argc = 1;
        static char name[] = "main_window_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        skin::LoadSharedImages();
    }
    void TearDown() override {
        // The application goes before the temporary folder it may still be using.
        app_.reset();
        dir_.reset();
    }

private:
    std::unique_ptr<testsupport::TempDir> dir_;
    std::unique_ptr<QApplication> app_;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MainWindowEnvironment);

// One recorded question; onWindowThread says whether the asker ran on the dialog's own thread.
struct Asked {
    QString text;
    QString caption;
    workflow::MessageButtons buttons;
    bool onWindowThread;
};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<app::CTranslucentDlg>();
        window_->Initialise();
        window_->show();
        // The companion must be the downloader dialog; otherwise the test stops here.
        dlg_ = dynamic_cast<app::MorvaneDownloaderDlg*>(window_->Companion());
        ASSERT_NE(dlg_, nullptr);
        // No box opens during these tests: every question is recorded and answered with answer_,
        // which is No unless a test changes it.
        dlg_->SetAsker([this](const QString& text, const QString& caption, workflow::MessageButtons buttons) {
            asked_.push_back({text, caption, buttons, QThread::currentThread() == dlg_->thread()});
            return answer_;
        });
        // The dialog's end is recorded instead of ending the test program; -1 means it never
        // ended.
        dlg_->SetProcessEnd([this](int code) { endedWith_ = code; });
    }
    void TearDown() override {
        window_.reset();
        skin::LoadSharedImages();  // the window frees the shared pictures
    }

    // Looks a control up by its id in the dialog.
    QWidget* C(int id) { return dlg_->Control(id); }
    // A click as the player makes it: the command runs once the click has been delivered.
    void Click(QWidget* w, QPoint at) {
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    bool Shown(int id) { return !C(id)->isHidden(); }
    // The id must name a skin label; the cast gives null for any other control.
    QString Label(int id) { return dynamic_cast<skin::CXStatic*>(C(id))->Text(); }
    QString InstallTo() { return static_cast<QLineEdit*>(C(app::kInstallToBox))->text(); }

    testsupport::QuietDebug quiet_;
    std::unique_ptr<app::CTranslucentDlg> window_;
    app::MorvaneDownloaderDlg* dlg_ = nullptr;
    std::vector<Asked> asked_;
    workflow::MessageAnswer answer_ = workflow::MessageAnswer::kNo;
    int endedWith_ = -1;
};

TEST_F(MainWindow, StartsWithTheControlsAndMarksOfTheFirstScreen) {
    EXPECT_EQ(dlg_->windowTitle(), "morvane");
    EXPECT_FALSE(window_->windowIcon().isNull()) << "the tray and the task bar show it";
    // No fixed drive: the home folder's file system stands in, never a relative folder.
    const std::string proposed = QDir::homePath().toStdString() + "/" + workflow::kDefaultFolderSuffix;
    EXPECT_EQ(InstallTo().toStdString(), proposed);
    EXPECT_EQ(workflow::ReadRegistryValue("Morvane"), proposed);
    EXPECT_EQ(workflow::ReadRegistryValue("ZqLoginHandle"),
              std::to_string(static_cast<std::uint32_t>(window_->winId()) * 2u + 6u));
    // The relative path is checked against the temporary working folder set in SetUp.
    EXPECT_FALSE(fs::exists(workflow::kDefaultFolderSuffix)) << "nothing made below the working folder";

    for (int id : std::initializer_list<int>{app::kInstallButton, app::kCloseButton, app::kMinimiseButton,
                                             app::kAgreeCheck, app::kAgreementButton, app::kPanelOpenButton,
                                             app::kAgreeLabel, app::kMoreOptionsLabel, app::kStatusLine,
                                             app::kAmountLine, app::kSpeedLine, app::kRemainingLine}) {
        EXPECT_TRUE(Shown(id)) << id;
    }
    // Controls that belong to later screens or to the closed options panel.
    for (int id :
         std::initializer_list<int>{app::kPauseButton, app::kContinueButton, app::kPlayButton, app::kPanelCloseButton,
                                    app::kSaveToBrowse, app::kInstallToBrowse, app::kSaveToLabel, app::kInstallToLabel,
                                    app::kSaveToBox, app::kInstallToBox, app::kDiskSpaceLine}) {
        EXPECT_FALSE(Shown(id)) << id;
    }
    EXPECT_EQ(C(app::kInstallButton)->geometry(), QRect(655, 402, 253, 80));
    EXPECT_EQ(C(app::kDownloadBar)->geometry(), QRect(303, 357, 996, 12));
    EXPECT_EQ(C(app::kInstallToBox)->geometry(), QRect(586, 590, 399, 26));
    EXPECT_TRUE(dynamic_cast<skin::CCheckButton*>(C(app::kAgreeCheck))->IsChecked());
    EXPECT_TRUE(
        Label(app::kDiskSpaceLine).startsWith("At least 5 GB of free disk space is required. Disk space available: "))
        << Label(app::kDiskSpaceLine).toStdString();
    EXPECT_EQ(Label(app::kAgreeLabel), "I have read and agree to the");
    EXPECT_EQ(Label(app::kMoreOptionsLabel), "More Options");
    EXPECT_TRUE(Label(app::kStatusLine).isEmpty());
    EXPECT_EQ(dynamic_cast<skin::CBmpProgCtrl*>(C(app::kDownloadBar))->GetPos(), 0);
}

TEST_F(MainWindow, TheAgreeBoxTogglesInstallOnlyBeforeAStart) {
    auto* agree = dynamic_cast<skin::CCheckButton*>(C(app::kAgreeCheck));
    // A click inside the check box, in its own coordinates.
    Click(agree, QPoint(19, 15));
    EXPECT_FALSE(agree->IsChecked());
    EXPECT_FALSE(C(app::kInstallButton)->isEnabled());
    Click(agree, QPoint(19, 15));
    EXPECT_TRUE(agree->IsChecked());
    EXPECT_TRUE(C(app::kInstallButton)->isEnabled());

    // The phase is set directly and the screen redrawn as if a download had begun; the phase is
    // set back to idle at the end.
    dlg_->installer().state().phase = workflow::machine::Phase::kDownloading;
    dlg_->Draw(workflow::machine::ScreenOf(dlg_->installer().state()));
    Click(agree, QPoint(19, 15));
    EXPECT_TRUE(agree->IsChecked()) << "once started, clicks change nothing";
    EXPECT_TRUE(Shown(app::kPauseButton));
    dlg_->installer().state().phase = workflow::machine::Phase::kIdle;
}

TEST_F(MainWindow, TheOptionsPanelOnlyChangesVisibilityAndKeepsATypedFolder) {
    Click(C(app::kPanelOpenButton), QPoint(37, 8));
    EXPECT_TRUE(skin::PanelShown());
    for (int id : std::initializer_list<int>{app::kInstallToLabel, app::kInstallToBox, app::kInstallToBrowse,
                                             app::kDiskSpaceLine, app::kPanelCloseButton}) {
        EXPECT_TRUE(Shown(id)) << id;
    }
    EXPECT_FALSE(Shown(app::kPanelOpenButton));
    EXPECT_FALSE(Shown(app::kSaveToBox)) << "Save To is never shown";

    auto* box = static_cast<QLineEdit*>(C(app::kInstallToBox));
    box->clear();
    // Typed key by key, as the player would type it.
    QTest::keyClicks(box, "/srv/games/");
    Click(C(app::kPanelCloseButton), QPoint(37, 8));
    EXPECT_FALSE(skin::PanelShown());
    EXPECT_FALSE(Shown(app::kInstallToBox));
    EXPECT_TRUE(Shown(app::kPanelOpenButton));
    Click(C(app::kPanelOpenButton), QPoint(37, 8));
    EXPECT_EQ(InstallTo(), "/srv/games/");
    // The dialog's own reading of the box agrees with what is shown.
    EXPECT_EQ(dlg_->InstallToText(), "/srv/games/");
    // skin::PanelShown is read without a window, so the panel is closed again before the test
    // ends.
    dlg_->ClosePanel();
}

// An existing folder is kept as typed, trailing slash included; otherwise the nearest existing
// parent is used without a slash. A file gives its folder, ".." is resolved, an absent top folder
// gives "/", and relative or empty text gives home.
TEST(ChooserStart, IsTheNearestExistingFolderOfTheTextElseHome) {
    testsupport::TempDir dir;
    fs::create_directories(dir.path() / "a" / "b");
    std::ofstream(dir.path() / "a" / "file.txt") << "x";
    const QString top = QString::fromStdString(dir.str());
    const struct {
        QString text;
        QString start;
    } cases[] = {
        {top + "/a/b", top + "/a/b"},
        {top + "/a/b/", top + "/a/b/"},
        {top + "/a/b/not/yet/there/", top + "/a/b"},
        {top + "/a/missing", top + "/a"},
        {top + "/a/../a/missing/deeper", top + "/a"},
        {top + "/a/file.txt", top + "/a"},
        {"/no-such-top-folder-here/x/", "/"},
        {"Games/Halvorn/Orvandel Online/", QDir::homePath()},
        {"", QDir::homePath()},
    };
    for (const auto& c : cases) EXPECT_EQ(app::ChooserStartFolder(c.text), c.start) << c.text.toStdString();
}

TEST_F(MainWindow, BrowsingStartsAtTheTextAddsTheSeparatorAndRefreshesTheDiskLine) {
    testsupport::TempDir chosen;
    QString title, start;
    QString answer = QString::fromStdString(chosen.str());
    // The chooser records its title and start folder and returns answer; an empty answer stands
    // for Cancel.
    dlg_->SetFolderChooser([&](const QString& t, const QString& s) {
        title = t;
        start = s;
        return answer;
    });
    dynamic_cast<skin::CXStatic*>(C(app::kDiskSpaceLine))->SetText("stale");
    dlg_->BrowseInstallFolder();
    EXPECT_EQ(title, "Install To");
    EXPECT_EQ(start, QDir::homePath()) << "the proposed folder's nearest existing parent";
    // The chosen folder gets a trailing "/" added.
    EXPECT_EQ(InstallTo(), answer + "/");
    // The expected line comes from the same functions, applied to the chosen folder with its
    // slash.
    const std::string expected = workflow::DiskSpaceLineText(workflow::FreeSpaceGB(chosen.str() + "/", nullptr));
    EXPECT_EQ(Label(app::kDiskSpaceLine).toStdString(), expected);

    answer.clear();  // cancelled: the text stays, the line is filled again
    dynamic_cast<skin::CXStatic*>(C(app::kDiskSpaceLine))->SetText("stale");
    dlg_->BrowseInstallFolder();
    EXPECT_EQ(InstallTo(), QString::fromStdString(chosen.str()) + "/");
    EXPECT_EQ(Label(app::kDiskSpaceLine).toStdString(), expected);

    // A typed folder that does not exist yet.
    const QString missing = QString::fromStdString(chosen.str()) + "/not/made/yet/";
    static_cast<QLineEdit*>(C(app::kInstallToBox))->setText(missing);
    answer.clear();
    dlg_->BrowseInstallFolder();
    EXPECT_EQ(start, QString::fromStdString(chosen.str())) << "the folder is made later: its nearest parent";
    EXPECT_EQ(InstallTo(), missing);

    // An answer that already ends in "/" gets no second slash.
    answer = "/already/ends/";
    dlg_->BrowseSaveFolder();
    EXPECT_EQ(title, "Save To");
    EXPECT_EQ(static_cast<QLineEdit*>(C(app::kSaveToBox))->text(), "/already/ends/");
    EXPECT_EQ(InstallTo(), missing) << "Save To leaves Install To alone";
}

TEST_F(MainWindow, DrawsTheScreenItIsGiven) {
    workflow::machine::Screen screen = workflow::machine::ScreenOf(workflow::machine::InitialState());
    // Each pair reads as {shown, enabled}: Install is hidden, and Pause is shown but disabled.
    screen.install = {false, false};
    screen.pause = {true, false};
    screen.installToEnabled = false;
    screen.statusLine = "Downloading...";
    screen.amountLine = "Download: 12.0MB/100.0MB";
    screen.downloadBarLook = workflow::machine::BarLook::kDownload;
    screen.downloadBar = 30;
    screen.extractBarLook = workflow::machine::BarLook::kExtract;
    auto* bar = dynamic_cast<skin::CBmpProgCtrl*>(C(app::kDownloadBar));
    auto* extractBar = dynamic_cast<skin::CBmpProgCtrl*>(C(app::kExtractBar));
    // The look comes from the screen, whatever the bars had.
    bar->SetBarKind(skin::BarKind::kNone);
    extractBar->SetBarKind(skin::BarKind::kNone);
    dlg_->Draw(screen);
    EXPECT_EQ(bar->GetPos(), 30);
    EXPECT_EQ(bar->GetBarKind(), skin::BarKind::kDownload);
    EXPECT_EQ(extractBar->GetBarKind(), skin::BarKind::kExtract);
    EXPECT_EQ(Label(app::kStatusLine), "Downloading...");
    EXPECT_EQ(Label(app::kAmountLine), "Download: 12.0MB/100.0MB");
    EXPECT_FALSE(Shown(app::kInstallButton));
    EXPECT_TRUE(Shown(app::kPauseButton));
    EXPECT_FALSE(C(app::kPauseButton)->isEnabled());
    EXPECT_FALSE(C(app::kInstallToBox)->isEnabled());
    EXPECT_FALSE(C(app::kInstallToBrowse)->isEnabled());

    screen.downloadBar = 101;  // out of range: the bar refuses it
    screen.pause = {true, true};
    // Hiding the remaining-time line takes effect on the next Draw.
    screen.remainingShown = false;
    dlg_->Draw(screen);
    EXPECT_EQ(bar->GetPos(), 30);
    EXPECT_TRUE(C(app::kPauseButton)->isEnabled());
    EXPECT_FALSE(Shown(app::kRemainingLine));
}

// A box opens and returns at once; the window's loop runs on while it is open (no loop of its
// own), later boxes wait their turn and each answer comes back through its callback.
TEST_F(MainWindow, BoxesOpenWithoutWaitingOneAtATimeAndAnswerLater) {
    // With the recorder removed, the boxes below are the window's own.
    dlg_->SetAsker(nullptr);
    std::vector<workflow::MessageAnswer> answers;
    dlg_->OpenBox({"line one\r\nline two", "tips", workflow::MessageButtons::kYesNo},
                  [&](workflow::MessageAnswer a) { answers.push_back(a); });
    dlg_->OpenBox({"second", "tips", workflow::MessageButtons::kOk},
                  [&](workflow::MessageAnswer a) { answers.push_back(a); });
    QMessageBox* first = dlg_->OpenMessageBox();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(answers.empty());
    // Windows line ends in the text are shown as plain "\n".
    EXPECT_EQ(first->text(), "line one\nline two");
    EXPECT_EQ(first->windowTitle(), "tips");
    EXPECT_EQ(first->windowModality(), Qt::WindowModal) << "modal to the window, not to the loop";
    EXPECT_TRUE(first->isVisible());
    // A timer of the window's loop still fires while the box is open.
    bool ticked = false;
    QTimer::singleShot(10, dlg_, [&] { ticked = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 2000));
    EXPECT_EQ(dlg_->OpenMessageBox(), first) << "the second box waits";

    // Clicking Yes delivers the first answer at once and brings up the waiting box.
    first->button(QMessageBox::Yes)->click();
    ASSERT_EQ(answers, std::vector<workflow::MessageAnswer>{workflow::MessageAnswer::kYes});
    QMessageBox* second = dlg_->OpenMessageBox();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), "second");
    second->button(QMessageBox::Ok)->click();
    EXPECT_EQ(answers,
              (std::vector<workflow::MessageAnswer>{workflow::MessageAnswer::kYes, workflow::MessageAnswer::kOk}));
    EXPECT_EQ(dlg_->OpenMessageBox(), nullptr);
}

TEST_F(MainWindow, ProgressMessagesWithAnotherMarkOrNoRecordChangeNothing) {
    // The zero-initialised record gets only the fields the progress message carries.
    FileJob job{};
    job.kind = workflow::kKindArchive;
    std::strcpy(job.url, "https://127.0.0.1/1/morvane.7z");
    job.bytesDone = 1 << 20;
    job.speed = 1024;
    platform::WindowHandle target = dlg_->ProgressWindow();
    std::atomic<bool> ignored{false};
    std::thread worker([&] {
        // Sent from a worker thread, as the workflow sends; the main thread keeps the loop running
        // in qWaitFor so the window can handle each message. Here the record comes with mark 5,
        // not the running mark.
        target->Send(WM_DOWN_PROGRESS, reinterpret_cast<std::uintptr_t>(&job), 5);
        // The running mark with no record.
        target->Send(WM_DOWN_PROGRESS, 0, NN_PROGRESS_RUNNING);
        ignored = true;
    });
    (void)QTest::qWaitFor([&] { return ignored.load(); }, 5000);
    worker.join();
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(Label(app::kSpeedLine).isEmpty());
    EXPECT_EQ(dlg_->installer().state().progress.current[0], 0);

    // Nor does a well-formed one sent to the window itself: progress counts only through a start's receiver.
    std::atomic<bool> sent{false};
    std::thread second([&] {
        target->Send(WM_DOWN_PROGRESS, reinterpret_cast<std::uintptr_t>(&job), NN_PROGRESS_RUNNING);
        sent = true;
    });
    (void)QTest::qWaitFor([&] { return sent.load(); }, 5000);
    second.join();
    EXPECT_TRUE(Label(app::kSpeedLine).isEmpty());
    EXPECT_EQ(dlg_->installer().state().progress.current[0], 0);
}

// One run state with the download percent and the question text it must produce.
struct QuitCase {
    workflow::machine::Phase phase;
    int percent;
    const char* text;
};

TEST_F(MainWindow, TheTrayRightClickAsksByRunStateAndNoRestores) {
    const QuitCase cases[] = {
        {workflow::machine::Phase::kIdle, 0, "Are you sure you want to quit?"},
        {workflow::machine::Phase::kDownloading, 42,
         "You have downloaded 42%. You are almost there! Are you sure you want to quit?"},
        {workflow::machine::Phase::kPaused, 7,
         "You have downloaded 7%. You are almost there! Are you sure you want to quit?"},
        {workflow::machine::Phase::kRestartPending, 60,
         "The installation is almost complete. Are you sure you want to quit?"},
        {workflow::machine::Phase::kFinishing, 100,
         "The installation is almost complete. Are you sure you want to quit?"},
    };
    for (const QuitCase& c : cases) {
        asked_.clear();
        dlg_->installer().state().phase = c.phase;
        // A failed start waits for its restart on the next host: run state 4.
        dlg_->installer().state().nextHostOnStart = c.phase == workflow::machine::Phase::kRestartPending;
        dlg_->installer().state().progress.downloadPercent = c.percent;
        // The window is hidden first, so finding it visible afterwards proves the No answer
        // brought it back.
        window_->hide();
        dlg_->OnTrayClick(false);
        ASSERT_EQ(asked_.size(), 1u);
        // The answer comes on the window's loop, as a click on the box would.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isVisible(); }, 2000));
        EXPECT_EQ(asked_[0].text.toStdString(), c.text);
        EXPECT_EQ(asked_[0].caption, "tips");
        EXPECT_EQ(asked_[0].buttons, workflow::MessageButtons::kYesNo);
        EXPECT_TRUE(window_->isVisible()) << "No brings the window back";
        // After No, neither the tray timer nor the tray icon remains.
        EXPECT_FALSE(dlg_->TrayTimerRunning());
        EXPECT_FALSE(dlg_->TrayShown());
        EXPECT_EQ(endedWith_, -1);
    }
    dlg_->installer().state().phase = workflow::machine::Phase::kIdle;
}

TEST_F(MainWindow, YesRecordsQuitHidesTheWindowsAndEndsWithZero) {
    // Yes from the recorder starts the quit.
    answer_ = workflow::MessageAnswer::kYes;
    dlg_->installer().state().phase = workflow::machine::Phase::kDownloading;
    dlg_->installer().state().progress.downloadPercent = 42;
    dlg_->OnTrayClick(false);
    ASSERT_EQ(asked_.size(), 1u);
    // The Quit report is waited for off the window's thread; the end follows it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return endedWith_ == 0; }, 10000));
    EXPECT_FALSE(window_->isVisible());
    dlg_->installer().state().phase = workflow::machine::Phase::kIdle;
}

TEST_F(MainWindow, CloseWithoutATrayAsksTheQuitQuestionAndNoKeepsTheWindow) {
    // Without a tray, Close asks the quit question instead of hiding the window in the tray.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    dlg_->installer().state().phase = workflow::machine::Phase::kDownloading;
    dlg_->installer().state().progress.downloadPercent = 84;
    Click(C(app::kCloseButton), QPoint(15, 12));
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].text, "You have downloaded 84%. You are almost there! Are you sure you want to quit?");
    EXPECT_EQ(asked_[0].caption, "tips");
    EXPECT_EQ(asked_[0].buttons, workflow::MessageButtons::kYesNo);
    QCoreApplication::processEvents();  // the No arrives
    EXPECT_TRUE(window_->isVisible());
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_FALSE(dlg_->TrayTimerRunning());
    EXPECT_EQ(endedWith_, -1);

    // The second Close is answered Yes and ends the program with 0.
    answer_ = workflow::MessageAnswer::kYes;
    Click(C(app::kCloseButton), QPoint(15, 12));
    EXPECT_EQ(asked_.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return endedWith_ == 0; }, 10000));
    EXPECT_FALSE(window_->isVisible());
    dlg_->installer().state().phase = workflow::machine::Phase::kIdle;
}

// The cap line sits under the disk-space line and comes with the panel only while there is a cap.
TEST_F(MainWindow, TheOptionsPanelShowsTheDownloadCapUnderTheDiskSpaceLine) {
    EXPECT_FALSE(Shown(app::kMaxRateLine));
    const QRect disk = C(app::kDiskSpaceLine)->geometry(), cap = C(app::kMaxRateLine)->geometry();
    EXPECT_EQ(cap.left(), disk.left());
    EXPECT_EQ(cap.width(), disk.width());
    EXPECT_GT(cap.top(), disk.bottom());

    // 2 << 20 is 2097152 bytes per second, shown as 2 MiB/s.
    NN_SetMaxRate(2 << 20);
    Click(C(app::kPanelOpenButton), QPoint(37, 8));
    EXPECT_TRUE(Shown(app::kMaxRateLine));
    EXPECT_EQ(Label(app::kMaxRateLine), "Download speed is limited to 2 MiB/s.");
    Click(C(app::kPanelCloseButton), QPoint(37, 8));
    EXPECT_FALSE(Shown(app::kMaxRateLine));

    // A cap of 0 means none, so the line stays hidden even with the panel open.
    NN_SetMaxRate(0);
    Click(C(app::kPanelOpenButton), QPoint(37, 8));
    EXPECT_TRUE(Shown(app::kDiskSpaceLine));
    EXPECT_FALSE(Shown(app::kMaxRateLine)) << "no cap, no line";
    Click(C(app::kPanelCloseButton), QPoint(37, 8));
}

// Every label of the window with the widest text it shows, drawn as on the screen: the text's
// ink stays inside the label and the whole text fits the label's width.
TEST_F(MainWindow, EveryLabelShowsItsWholeText) {
    const struct {
        int id;
        std::string text;  // empty: the label's own text
    } labels[] = {
        {app::kAgreeLabel, ""},
        {app::kMoreOptionsLabel, ""},
        {app::kSaveToLabel, ""},
        {app::kInstallToLabel, ""},
        {app::kDiskSpaceLine, workflow::DiskSpaceLineText(88888)},
        {app::kMaxRateLine, app::MaxRateLineText((std::int64_t{1} << 40) - 1)},
        {app::kStatusLine, "Downloading..."},
        {app::kAmountLine, workflow::AmountText(88888.8, 88888.8)},
        {app::kSpeedLine, workflow::SpeedText(88888.0 * 1024)},
        {app::kSpeedLine, "Download: 0.00 KB/S"},
        {app::kRemainingLine, workflow::RemainingText(88, 58)},
    };
    for (const auto& l : labels) {
        auto* label = dynamic_cast<skin::CXStatic*>(C(l.id));
        ASSERT_NE(label, nullptr) << l.id;
        // An empty text keeps the label's own text; any other text replaces it.
        if (!l.text.empty()) label->SetText(QString::fromStdString(l.text));
        const QString text = label->Text();
        ASSERT_FALSE(text.isEmpty()) << l.id;
        const QFontMetricsF metrics(label->DrawnFont());
        // Measured with the font the label actually draws with, which may differ from its widget
        // font.
        EXPECT_LE(metrics.horizontalAdvance(text), label->width()) << text.toStdString();
        EXPECT_LE(metrics.height(), label->height()) << text.toStdString();
        // Checked so that a shrunken font never drops below 9 pixels.
        EXPECT_GE(label->DrawnFont().pixelSize(), 9) << text.toStdString() << " is still readable";

        // The ink: pixels that change between the label with and without its text.
        const QImage with = label->RenderFace();
        // Drawn again with no text, then the text is put back for later checks.
        label->SetText(QString());
        const QImage without = label->RenderFace();
        label->SetText(text);
        int right = -1;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                // right ends as the rightmost column where the two images differ, or -1 if none
                // do.
                if (with.pixel(x, y) != without.pixel(x, y)) right = std::max(right, x);
            }
        }
        EXPECT_GT(right, 0) << text.toStdString() << " is drawn";
        // Ink in the last column would mean the text was cut off at the edge.
        EXPECT_LT(right, label->width() - 1) << text.toStdString() << " reaches the label's right edge";
    }
}

// Counts the presses that reach a widget.
class PressCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The bool adds 1 for a press and 0 for anything else.
        presses += event->type() == QEvent::MouseButtonPress;
        // Returning false passes every event on unchanged.
        return false;
    }
};

TEST_F(MainWindow, OnlyTheTopBandDragsTheWindow) {
    PressCounter layered;
    // The counter watches the outer layered window, not the dialog.
    window_->installEventFilter(&layered);
    const QPoint at = window_->pos();
    // A press well below the top band.
    QTest::mousePress(dlg_, Qt::LeftButton, {}, QPoint(400, 200));
    QTest::mouseRelease(dlg_, Qt::LeftButton, {}, QPoint(400, 200));
    EXPECT_EQ(layered.presses, 0) << "a press below the band stops at the main window";
    // A press inside the top band.
    QTest::mousePress(dlg_, Qt::LeftButton, {}, QPoint(400, 30));
    QTest::mouseRelease(dlg_, Qt::LeftButton, {}, QPoint(400, 30));
    EXPECT_EQ(layered.presses, 1) << "a press in the band goes on to the layered window, which moves it";
    window_->removeEventFilter(&layered);
    // A press and a release at the same point do not move the window.
    EXPECT_EQ(window_->pos(), at) << "a press without a move leaves it where it was";
}

}  // namespace
