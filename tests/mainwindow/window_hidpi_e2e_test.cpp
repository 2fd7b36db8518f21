// The installer's window on a real X server at scale 1 and at scale 2 (QT_SCALE_FACTOR), with
// screenshots of both in the test output: at 2 the window is twice the pixels, and its text is
// drawn with them rather than being the scale-1 window enlarged.
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "skin/web_engine_setup.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_server.h"

namespace e2e {
namespace {

// An X server large enough for the window at scale 2 (2714 x 1438), and this program's
// QApplication on it for the screenshots (at scale 1 itself).
class LargeScreen : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(2880, 1620)) << "Xvfb did not start";
        qputenv("DISPLAY", QByteArray::fromStdString(server_.Display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
        qunsetenv("QT_SCALE_FACTOR");
        qputenv("TMPDIR", QByteArray::fromStdString(tmp_.str()));
        skin::PrepareWebEngineProcess();
        app_ = new QApplication(argc_, argv_);
    }
    void TearDown() override {
        delete app_;
        server_.Stop();
    }

private:
    char name_[24] = "window_hidpi_e2e_tests";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    XvfbServer server_;
    testsupport::TempDir tmp_;
    QApplication* app_ = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LargeScreen);

// The "More Options" label, in the window's units.
const QRect kMoreOptions(739, 536, 101, 20);

// The geometry of the visible window titled "Orvandel" (the artwork's layer); empty without one.
QRect LayerWindow() {
    QString out;
    if (!Xdotool({"search", "--onlyvisible", "--name", "^Orvandel$", "getwindowgeometry", "--shell", "%1"}, &out))
        return {};
    int x = 0, y = 0, w = 0, h = 0;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("X=")) x = line.mid(2).toInt();
        if (line.startsWith("Y=")) y = line.mid(2).toInt();
        if (line.startsWith("WIDTH=")) w = line.mid(6).toInt();
        if (line.startsWith("HEIGHT=")) h = line.mid(7).toInt();
    }
    return QRect(x, y, w, h);
}

bool Bright(QRgb p) {
    return qRed(p) > 200 && qGreen(p) > 130;
}

// Share of the aligned 2 x 2 pixel blocks holding some of the text that are not one colour:
// 0 for a picture enlarged by doubling every pixel.
double MixedTextBlocks(const QImage& area) {
    long text = 0, mixed = 0;
    for (int y = 0; y + 1 < area.height(); y += 2) {
        for (int x = 0; x + 1 < area.width(); x += 2) {
            const QRgb a = area.pixel(x, y), b = area.pixel(x + 1, y), c = area.pixel(x, y + 1),
                       d = area.pixel(x + 1, y + 1);
            if (!Bright(a) && !Bright(b) && !Bright(c) && !Bright(d)) continue;
            ++text;
            if (!(a == b && b == c && c == d)) ++mixed;
        }
    }
    return text == 0 ? 0 : static_cast<double>(mixed) / text;
}

class WindowHiDpi : public WindowFixture {
protected:
    // The installer at `scale`; the window's picture once its label is drawn.
    QImage ShowAt(const char* scale, const std::string& screenshot) {
        fs::create_directories(dir_.path() / "bin" / "Games" / "Halvorn");
        const fs::path program = dir_.path() / "bin" / "morvane-downloader";
        if (!fs::exists(program)) fs::copy_file(testsupport::BuildDir() / "bin" / "morvane-downloader", program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MORVANE_MOUNTS"), QStringLiteral("/dev/null"));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(dir_.str()));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(QString::fromStdString((dir_.path() / "window.out").string()));
        process_.setStandardErrorFile(QString::fromStdString((dir_.path() / "window.err").string()));
        process_.start(QString::fromStdString(program.string()), {});
        EXPECT_TRUE(process_.waitForStarted(10000));
        const double factor = QByteArray(scale).toDouble();
        QImage window;
        const bool drawn = WaitFor(
            [&] {
                const QRect at = LayerWindow();
                if (at.isEmpty()) return false;
                window = GrabScreen().copy(at);
                const QRect label(kMoreOptions.topLeft() * factor, kMoreOptions.size() * factor);
                return CountPixels(window, label, Bright) > 10;
            },
            30000);
        EXPECT_TRUE(drawn) << "the window at scale " << scale;
        QTest::qWait(1000);
        window = GrabScreen().copy(LayerWindow());
        SaveScreenshot(window, screenshot);
        process_.kill();
        process_.waitForFinished(10000);
        return window;
    }
};

TEST_F(WindowHiDpi, AtScaleTwoTheWindowHasTwiceThePixelsAndItsTextIsDrawnWithThem) {
    const QImage single = ShowAt("1", "hidpi_scale1");
    ASSERT_EQ(single.size(), QSize(1357, 719));
    const QImage twice = ShowAt("2", "hidpi_scale2");
    ASSERT_EQ(twice.size(), QSize(2714, 1438));

    const QImage label1 = single.copy(kMoreOptions);
    const QImage label2 = twice.copy(QRect(kMoreOptions.topLeft() * 2, kMoreOptions.size() * 2));
    const QImage doubled = label1.scaled(label1.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    EXPECT_GT(MixedTextBlocks(label2), 0.3) << "the label is the scale-1 text with its pixels doubled";
    EXPECT_LT(MixedTextBlocks(doubled), 0.01);
    // The same words in the same place: the text covers about four times the pixels.
    const int bright1 = CountPixels(single, kMoreOptions, Bright);
    const int bright2 = CountPixels(twice, QRect(kMoreOptions.topLeft() * 2, kMoreOptions.size() * 2), Bright);
    EXPECT_GT(bright2, bright1 * 2.5);
    EXPECT_LT(bright2, bright1 * 6);
    // The artwork too comes at twice the pixels: the big button's caption is not doubled either.
    const QRect caption(655 + 60, 402 + 20, 140, 40);
    EXPECT_GT(MixedTextBlocks(twice.copy(QRect(caption.topLeft() * 2, caption.size() * 2))), 0.3);
}

}  // namespace
}  // namespace e2e
