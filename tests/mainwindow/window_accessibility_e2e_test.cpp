// The installer's window as a screen reader finds it: a private accessibility bus (dbus-daemon
// and at-spi-bus-launcher), the window started with Qt's AT-SPI bridge on, and every control read
// and pressed through AT-SPI by pyatspi (tests/mainwindow/atspi_reader.py).
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/mainwindow/desktop_program.h"
#include "tests/mainwindow/window_fixture.h"
#include "tests/skin_e2e/screen_probe.h"
#include "tests/skin_e2e/xvfb_application.h"

namespace e2e {
namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new XvfbApplication("window_accessibility_e2e_tests"));

// The application name passed to every reader call, so the dump, press and settext commands act on
// this program's objects on the bus.
const QString kApplication = QStringLiteral("MorvaneDownloader");

// One accessible object as the reader's dump gives it: the JSON keys role, name, description,
// text, states and value are copied into the fields of the same names.
struct Node {
    QString role, name, description, text;
    QStringList states;
    QJsonArray value;  // current, minimum, maximum
    // Exact match against a state name as the reader spells it, for example "showing", "checked",
    // "focusable" or "enabled".
    bool Has(const char* state) const { return states.contains(QLatin1String(state)); }
};

using Tree = std::vector<Node>;

// Linear search for the first object whose name matches exactly; with duplicate names the earlier
// one wins, and nullptr means none. The pointer is into `tree` and is only valid until that tree
// is reassigned by the next Dump.
const Node* Find(const Tree& tree, const QString& name) {
    for (const Node& node : tree) {
        if (node.name == name) return &node;
    }
    return nullptr;
}


Tree Dump(const std::string& keepAs = {}) {
    QByteArray out;
    if (AtspiReader({"dump", kApplication}, &out) != 0) return {};
    if (!keepAs.empty()) {
        QFile file(QString::fromStdString((testsupport::BuildDir() / "screenshots" / (keepAs + ".json")).string()));
        if (file.open(QIODevice::WriteOnly)) file.write(out);
    }
    Tree tree;
    for (const auto& v : QJsonDocument::fromJson(out).array()) {
        const QJsonObject o = v.toObject();
        // The states are left empty here because they are filled one by one on the next line; the
        // field order matches Node's declaration.
        Node node{o["role"].toString(), o["name"].toString(), o["description"].toString(), o["text"].toString(), {},
                  o["value"].toArray()};
        for (const auto& s : o["states"].toArray()) node.states << s.toString();
        tree.push_back(node);
    }
    return tree;
}

// Invokes the named object's action through the reader, then always waits 500 ms so the window can
// react before the next dump.
bool Press(const QString& name) {
    const bool ok = AtspiReader({"press", kApplication, name}) == 0;
    QTest::qWait(500);
    return ok;
}

// SetUp order: the base fixture, then openbox, then the bus. TearDown ends the window through the
// base fixture before it stops the bus and the window manager.
class WindowAccessibility : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        const fs::path home = dir_.path() / "desktop";
        ASSERT_TRUE(StartOpenbox(windowManager_, home));
        // The window and the reader inherit the bus.
        ASSERT_TRUE(accessibility_.Start(dir_.path(), DesktopEnvironment(home)));
    }
    void TearDown() override {
        WindowFixture::TearDown();
        accessibility_.Stop();
        windowManager_.Stop();
    }

    DesktopProgram windowManager_;
    AccessibilityBus accessibility_;
};

TEST_F(WindowAccessibility, AScreenReaderFindsEveryControlAndFollowsTheInstall) {
    StartHosts(DemoSite());
    // 262144 bytes/s (256 KiB/s) keeps the archive downloading long enough for the progress bar to
    // be read while it moves.
    SlowArchive(262144);
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    Tree tree;
    // The first dumps can come back before the window has joined the bus; polling until Install
    // appears, for up to 30 s, guards against that.
    ASSERT_TRUE(WaitFor(
        [&] {
            tree = Dump("atspi_idle");
            return Find(tree, "Install") != nullptr;
        },
        30000))
        << "the window is on the accessibility bus with its controls named";

    // `shown` is the expected "showing" state on the idle window: Pause and the Install To box
    // exist but are hidden until an install starts or the options open.
    const struct {
        const char* name;
        const char* role;
        bool shown;
    } controls[] = {
        {"Install", "push button", true},
        {"Pause", "push button", false},
        {"Close", "push button", true},
        {"Minimise", "push button", true},
        {"More options", "push button", true},
        {"End user agreement", "push button", true},
        {"I have read and agree to the end user agreement", "check box", true},
        {"I have read and agree to the", "label", true},
        {"More Options", "label", true},
        {"Download progress", "progress bar", true},
        {"Extraction progress", "progress bar", true},
        {"Install To", "text", false},
    };
    for (const auto& c : controls) {
        const Node* node = Find(tree, QString::fromLatin1(c.name));
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->role.toStdString(), c.role) << c.name;
        EXPECT_EQ(node->Has("showing"), c.shown) << c.name;
    }
    const Node* agree = Find(tree, "I have read and agree to the end user agreement");
    EXPECT_TRUE(agree->Has("checked"));
    EXPECT_TRUE(agree->Has("focusable"));
    EXPECT_TRUE(Find(tree, "Install")->Has("focused")) << "the window opens with the keyboard on Install";
    for (const char* bar : {"Download progress", "Extraction progress"}) {
        // [current, minimum, maximum] before any download: both bars at 0 of a 0..100 range.
        EXPECT_EQ(Find(tree, bar)->value, QJsonArray({0.0, 0.0, 100.0})) << bar;
    }

    // The agree box is toggled through its action; Install follows it.
    ASSERT_TRUE(Press("I have read and agree to the end user agreement"));
    // The box starts ticked, so the first press unticks it, and Install must lose "enabled" with
    // it; the second press restores both.
    ASSERT_TRUE(WaitFor(
        [&] {
            tree = Dump();
            const Node* box = Find(tree, "I have read and agree to the end user agreement");
            const Node* install = Find(tree, "Install");
            return box && install && !box->Has("checked") && !install->Has("enabled");
        },
        10000))
        << "unticked, and Install is disabled";
    ASSERT_TRUE(Press("I have read and agree to the end user agreement"));
    ASSERT_TRUE(WaitFor(
        [&] {
            tree = Dump();
            const Node* box = Find(tree, "I have read and agree to the end user agreement");
            return box && box->Has("checked") && Find(tree, "Install")->Has("enabled");
        },
        10000));

    // The agreement page's own text is readable.
    ASSERT_TRUE(Press("End user agreement"));
    // The page counts as read when some object's name or text contains the title in any case, and
    // at least three objects carry more than 100 characters in name or text. Each such object adds
    // 1 through the bool-to-int conversion.
    auto pageRead = [&] {
        tree = Dump("atspi_agreement");
        bool title = false;
        int longParagraphs = 0;
        for (const Node& node : tree) {
            const QString said = node.name + QLatin1Char(' ') + node.text;
            title = title || said.contains(QStringLiteral("END USER AGREEMENT"), Qt::CaseInsensitive);
            longParagraphs += std::max(node.name.size(), node.text.size()) > 100;
        }
        return title && longParagraphs >= 3;
    };
    EXPECT_TRUE(WaitFor(pageRead, 30000)) << "the agreement's title and paragraphs";
    ASSERT_TRUE(Press("I Know"));

    // The install folder typed through the reader, then Install pressed.
    ASSERT_TRUE(Press("More options"));
    // The path gets a trailing "/" and is typed into the Install To box while the options are
    // open; "Fewer options" then closes them.
    ASSERT_EQ(AtspiReader({"settext", kApplication, "Install To", QString::fromStdString(install_.string() + "/")}), 0);
    ASSERT_TRUE(Press("Fewer options"));
    ASSERT_TRUE(Press("Install"));
    const Node* bar = nullptr;
    // The bar has to show an in-progress value: current strictly between 0 and 100, so an
    // unstarted (0) or finished (100) bar keeps the loop polling.
    ASSERT_TRUE(WaitFor(
        [&] {
            tree = Dump("atspi_downloading");
            bar = Find(tree, "Download progress");
            return bar && bar->value.size() == 3 && bar->value[0].toDouble() > 0 && bar->value[0].toDouble() < 100;
        },
        90000, 500))
        << "the download bar's value moves";
    SaveScreenshot(GrabScreen(), "atspi_downloading");
    EXPECT_EQ(bar->value[2].toDouble(), 100.0);
    // Finds a status line by its description and returns a copy; with no match it returns an empty
    // Node, so the expectations below fail rather than dereference null.
    auto lineOf = [&](const char* what) {
        for (const Node& node : tree) {
            if (node.description == QLatin1String(what)) return node;
        }
        return Node{};
    };
    EXPECT_EQ(lineOf("Status").role.toStdString(), "label");
    EXPECT_EQ(lineOf("Status").name.toStdString(), "Downloading...");
    EXPECT_TRUE(lineOf("Amount downloaded").name.startsWith("Download: "))
        << lineOf("Amount downloaded").name.toStdString();
    EXPECT_FALSE(lineOf("Download speed").name.isEmpty());
    EXPECT_TRUE(Find(tree, "Pause") && Find(tree, "Pause")->Has("showing")) << "Pause took Install's place";
}

}  // namespace
}  // namespace e2e
