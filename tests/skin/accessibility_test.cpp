/*
 * Drives the skinned button, check box, label, progress bar and message box through Qt's
 * accessibility layer and checks the role, name, description, value and actions a screen reader
 * would get. Each widget is made a child of the fixture's fixed-size host, which the unique_ptr
 * deletes after each test, taking the child with it. Accessibility actions are checked to follow
 * the same rules as the mouse.
 */
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

#include "skin/bmp_prog_ctrl.h"
#include "skin/check_button.h"
#include "skin/dlg_message_box.h"
#include "skin/t_button.h"
#include "skin/x_static.h"
#include "tests/skin/skin_fixtures.h"

namespace {

// What a screen reader gets from the skinned controls, asked through Qt's accessibility layer.
class AccessibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        skintest::EnsureSharedImages();
        host_ = std::make_unique<QWidget>();
        host_->setFixedSize(1357, 719);
    }
    // Qt may return null here, so each test asserts on the result before using it.
    static QAccessibleInterface* Of(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

    std::unique_ptr<QWidget> host_;
};

TEST_F(AccessibilityTest, ButtonsAreNamedButtonsThatPress) {
    auto* button = new skin::CTButton(host_.get());
    button->setAccessibleName(QStringLiteral("Install"));
    QAccessibleInterface* a = Of(button);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Install"));
    EXPECT_TRUE(a->state().focusable);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The click comes later, so the spy waits up to two seconds instead of reading the count at
    // once.
    EXPECT_TRUE(clicks.wait(2000)) << "the press clicks it (after a short pressed look)";
    EXPECT_EQ(clicks.count(), 1);
    button->setEnabled(false);
    EXPECT_TRUE(a->state().disabled);
}

TEST_F(AccessibilityTest, TheCheckBoxShowsItsCheckedStateAndItsToggleOnlyReportsTheClick) {
    auto* box = new skin::CCheckButton(host_.get());
    box->setAccessibleName(QStringLiteral("I agree"));
    QAccessibleInterface* a = Of(box);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::CheckBox);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("I agree"));
    EXPECT_TRUE(a->state().checkable);
    // After 1, the value 2 leaves the box checked, then 0 clears it and 2 leaves it clear; the
    // accessible checked flag must match IsChecked after each step.
    for (int value : {1, 2, 0, 2}) {
        box->SetChecked(value);
        EXPECT_EQ(bool(a->state().checked), box->IsChecked()) << value;
    }
    ASSERT_NE(a->actionInterface(), nullptr);
    EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    QSignalSpy clicks(box, &QAbstractButton::clicked);
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The loop above ended unchecked, so one click with the box still unchecked shows the toggle
    // action changed nothing.
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(box->IsChecked()) << "its owner decides, as with a click";
    box->setEnabled(false);
    a->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(clicks.count(), 1) << "a disabled box is not pressed";
}

TEST_F(AccessibilityTest, LabelsReadAsTheirTextWithWhatTheLineIsAsDescription) {
    auto* label = new skin::CXStatic(host_.get());
    label->setAccessibleDescription(QStringLiteral("Download speed"));
    QAccessibleInterface* a = Of(label);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::StaticText);
    // The empty text checks that the name clears rather than keeping the previous string.
    for (const QString& text : {QStringLiteral("Speed: 1.2 MB/S"), QString(), QStringLiteral("Speed: 0.50 KB/S")}) {
        label->SetText(text);
        EXPECT_EQ(a->text(QAccessible::Name), text);
    }
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Download speed"));
}

TEST_F(AccessibilityTest, BarsGiveTheirValueWithinTheirBounds) {
    auto* bar = new skin::CBmpProgCtrl(host_.get());
    bar->setAccessibleName(QStringLiteral("Download progress"));
    QAccessibleInterface* a = Of(bar);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    QAccessibleValueInterface* value = a->valueInterface();
    ASSERT_NE(value, nullptr);
    // After SetRange(100, 0) the bar reports bounds 0 and 100, so position 42 reads as 42%.
    bar->SetRange(100, 0);
    bar->SetPos(42);
    EXPECT_EQ(value->currentValue().toInt(), 42);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("42%"));
    value->setCurrentValue(7);  // a reader cannot move it
    // 101 lies above the maximum and is refused; the value still reading 42 shows that
    // setCurrentValue(7) had no effect either.
    EXPECT_FALSE(bar->SetPos(101));
    EXPECT_EQ(value->currentValue().toInt(), 42);
}

TEST_F(AccessibilityTest, TheMessageBoxReadsItsPromptAndNamesItsButton) {
    skin::CDlgMessageBox box;
    box.SetPrompt(QStringLiteral("At least 5 GB of free disk space is required."));
    QAccessibleInterface* a = Of(&box);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("At least 5 GB of free disk space is required."));
    EXPECT_EQ(Of(box.OkButton())->text(QAccessible::Name), QStringLiteral("I Know"));
}

}  // namespace
