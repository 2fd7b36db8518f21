// The window under a download cap of 200 KiB/s: its amount and speed lines, read through AT-SPI
// every 200 ms (tests/mainwindow/atspi_progress_sampler.py), keep up with the bytes on disk and
// show the cap once the downloads run.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/mainwindow/desktop_program.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_capped_progress_e2e_tests"));

constexpr double kCap = 200 * 1024;
constexpr double kMiB = 1048576;

class WindowCappedProgress : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The window and the sampler inherit the bus.
        ASSERT_TRUE(accessibility_.Start(dir_.path(), DesktopEnvironment(dir_.path() / "desktop")));
        qputenv("MORVANE_MAX_RATE", "200K");
    }
    void TearDown() override {
        WindowFixture::TearDown();
        qunsetenv("MORVANE_MAX_RATE");
        accessibility_.Stop();
    }

    // The sampler's readings over `seconds`; empty when it failed.
    QJsonArray Sample(int seconds) {
        QProcess sampler;
        sampler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString script =
            QString::fromStdString((testsupport::SourceDir() / "tests/mainwindow/atspi_progress_sampler.py").string());
        sampler.start(QStringLiteral("/usr/bin/python3"),
                      {script, QStringLiteral("MorvaneDownloader"), QString::fromStdString(install_.string()),
                       QString::number(seconds)});
        if (!sampler.waitForFinished((seconds + 40) * 1000)) {
            sampler.kill();
            sampler.waitForFinished(5000);
            return {};
        }
        if (sampler.exitStatus() != QProcess::NormalExit || sampler.exitCode() != 0) return {};
        return QJsonDocument::fromJson(sampler.readAllStandardOutput()).array();
    }

    AccessibilityBus accessibility_;
};

TEST_F(WindowCappedProgress, AmountFollowsTheBytesOnDiskAndTheSpeedIsTheCap) {
    StartHosts(DemoSite());
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ChooseInstallFolder("window_capped_options");
    ASSERT_TRUE(ClickAt(kPanelButton));
    ASSERT_TRUE(ClickAt(kBigButton));  // Install
    const QJsonArray samples = Sample(16);
    ASSERT_GE(samples.size(), 40) << "about 80 readings in 16 s";

    static const QRegularExpression amountForm(QStringLiteral(R"(^Download: ([0-9.]+)MB/[0-9.]+MB$)"));
    static const QRegularExpression speedForm(QStringLiteral(R"(^Speed: ([0-9.]+) (KB|MB)/S$)"));
    int amounts = 0, speeds = 0;
    double worstLag = -1e18;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        const QJsonObject s = samples[i].toObject();
        const QString amount = s["amount"].toString(), speed = s["speed"].toString();
        const double disk = s["disk"].toDouble();
        // Before the first step the line is empty: nothing shown.
        const QRegularExpressionMatch a = amountForm.match(amount);
        amounts += a.hasMatch();
        // Shown to a tenth of a MiB.
        const double lag = disk - (a.hasMatch() ? a.captured(1).toDouble() : 0) * kMiB - 0.05 * kMiB;
        worstLag = std::max(worstLag, lag);
        EXPECT_LE(lag, kCap) << "reading " << i << ": \"" << amount.toStdString() << "\" with " << disk
                             << " bytes on disk";
        // From 5 s on: the speed of every transfer together, in bytes per millisecond as KB/S.
        if (i < 25) continue;
        const QRegularExpressionMatch m = speedForm.match(speed);
        ASSERT_TRUE(m.hasMatch()) << "reading " << i << ": \"" << speed.toStdString() << "\"";
        ++speeds;
        const double shown = m.captured(1).toDouble() * (m.captured(2) == QLatin1String("MB") ? 1024 : 1) * 1000;
        EXPECT_GE(shown, kCap * 0.5) << speed.toStdString();
        EXPECT_LE(shown, kCap * 1.5) << speed.toStdString();
    }
    EXPECT_GE(amounts, 35);
    EXPECT_GE(speeds, 15);
    std::printf("worst lag %.0f bytes; last reading \"%s\", \"%s\"\n", worstLag,
                samples.last()["amount"].toString().toUtf8().constData(),
                samples.last()["speed"].toString().toUtf8().constData());
}

}  // namespace
}  // namespace e2e
