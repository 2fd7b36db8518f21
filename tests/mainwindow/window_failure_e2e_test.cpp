// A run that ends without the game, in the window: with every download host refusing
// connections, a click on Install ends in the window's box naming the step, the hosts asked and
// the cause, read as a screen reader reads it (a private accessibility bus and pyatspi), and
// Install comes back.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/mainwindow/desktop_program.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_failure_e2e_tests"));

const QString kApplication = QStringLiteral("MorvaneDownloader");


// The window's objects as a screen reader finds them: name -> the object's JSON.
std::vector<QJsonObject> Dump() {
    QByteArray out;
    if (AtspiReader({"dump", kApplication}, &out) != 0) return {};
    std::vector<QJsonObject> objects;
    for (const auto& v : QJsonDocument::fromJson(out).array()) objects.push_back(v.toObject());
    return objects;
}

QJsonObject Named(const std::vector<QJsonObject>& objects, const QString& name) {
    for (const QJsonObject& o : objects) {
        if (o["name"].toString() == name) return o;
    }
    return {};
}

bool Showing(const QJsonObject& o) {
    return o["states"].toArray().contains(QStringLiteral("showing"));
}

class WindowFailure : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(accessibility_.Start(dir_.path(), DesktopEnvironment(dir_.path() / "desktop")));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        accessibility_.Stop();
    }

    AccessibilityBus accessibility_;
};

TEST_F(WindowFailure, EveryHostDownEndsInTheBoxWithTheStepTheHostsAndTheCause) {
    const std::vector<std::string> hosts = PointAtClosedPorts();
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ChooseInstallFolder("window_options_every_host_down");
    ASSERT_TRUE(ClickAt(kPanelButton));
    ASSERT_TRUE(ClickAt(kBigButton));
    QString box;
    ASSERT_TRUE(WaitFor(
        [&] {
            return Xdotool({"search", "--onlyvisible", "--name", "^tips$"}, &box) && !box.trimmed().isEmpty();
        },
        60000))
        << "the box comes up";
    QTest::qWait(500);
    SaveScreenshot(GrabScreen(), "window_every_host_down");

    const QString expected = QString::fromStdString(
        "Fetching the version file failed on the primary and the secondary download host. Last error: the download "
        "host refused the connection. Hosts tried: " +
        hosts[0] + " and " + hosts[2] + ". Click Install to try again.");
    // The box's text as a screen reader reads it: the label of the window's box, or the
    // description of the skinned one.
    auto says = [&](const QJsonObject& o) {
        return o["name"].toString() == expected || o["description"].toString() == expected ||
               o["text"].toString() == expected;
    };
    std::vector<QJsonObject> objects;
    bool found = false;
    EXPECT_TRUE(WaitFor(
        [&] {
            objects = Dump();
            found = std::any_of(objects.begin(), objects.end(), says);
            return found;
        },
        30000))
        << "the box says: " << expected.toStdString();
    EXPECT_EQ(process_.state(), QProcess::Running) << "the window stays for another try";

    // Dismissed, the box leaves Install in the window again.
    const QString dismiss =
        Named(objects, QStringLiteral("I Know")).isEmpty() ? QStringLiteral("OK") : QStringLiteral("I Know");
    ASSERT_EQ(AtspiReader({"press", kApplication, dismiss}), 0) << dismiss.toStdString();
    EXPECT_TRUE(WaitFor(
        [&] {
            objects = Dump();
            const QJsonObject install = Named(objects, QStringLiteral("Install"));
            return !install.isEmpty() && Showing(install) && std::none_of(objects.begin(), objects.end(), says);
        },
        15000))
        << "Install is back and the box gone";
    EXPECT_FALSE(fs::exists(install_ / "played.txt"));
    EXPECT_FALSE(fs::exists(home_ / "Desktop/Orvandel Online.desktop"));
}

}  // namespace
}  // namespace e2e
