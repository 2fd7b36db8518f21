/*
 * Registers an accessibility factory with Qt that builds an interface for each skinned control. It
 * picks the interface by the object's C++ type. The check box gets a checkable state and a toggle
 * action, the label gets its text as name and value, and the progress bar gets the value interface
 * with the bar's bounds. Each interface reads the widget's state when asked, so the controls only
 * need to raise change events.
 */
#include "skin/accessible_controls.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "skin/bmp_prog_ctrl.h"
#include "skin/check_button.h"
#include "skin/x_static.h"

namespace skin {
namespace {

// The check box: not checkable to the toolkit (it never toggles itself), but a check box to a
// screen reader, with the state its owner set.
class AccessibleCheckButton : public QAccessibleWidget {
public:
    explicit AccessibleCheckButton(CCheckButton* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // checkable is set by hand because the widget turns Qt's own checkable off, and readers
        // would otherwise not announce a check state.
        state.checkable = true;
        state.checked = Box()->IsChecked();
        return state;
    }
    QString text(QAccessible::Text t) const override {
        // An accessible name set on the widget takes precedence over the button text.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return Box()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return QStringList{toggleAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action != toggleAction() && action != pressAction()) return QAccessibleWidget::doAction(action);
        // click() only emits clicked, because the widget never toggles itself. A disabled box
        // ignores both toggle and press.
        if (Box()->isEnabled()) Box()->click();
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == toggleAction()) return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    // The factory creates this interface only for a CCheckButton, so the static cast holds.
    CCheckButton* Box() const { return static_cast<CCheckButton*>(widget()); }
};

// A label reads as its text; what the line is for is its description.
class AccessibleXStatic : public QAccessibleWidget {
public:
    explicit AccessibleXStatic(CXStatic* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        // The name and the value both read the label's own text.
        if (t == QAccessible::Name || t == QAccessible::Value) return static_cast<CXStatic*>(widget())->Text();
        return QAccessibleWidget::text(t);
    }
};

class AccessibleProgress : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleProgress(CBmpProgCtrl* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Handing out the value interface lets readers ask for the current value and its bounds
        // instead of parsing the text.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // The raw position is followed by a percent sign: a position of 42 reads as "42%".
        if (t == QAccessible::Value) return QStringLiteral("%1%").arg(Bar()->GetPos());
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Bar()->GetPos(); }
    void setCurrentValue(const QVariant&) override {}  // the installer sets it, never the reader
    QVariant maximumValue() const override { return Bar()->Upper(); }
    QVariant minimumValue() const override { return Bar()->Lower(); }
    QVariant minimumStepSize() const override { return 1; }

private:
    CBmpProgCtrl* Bar() const { return static_cast<CBmpProgCtrl*>(widget()); }
};

// Returning null lets Qt try its other factories and its stock interfaces.
QAccessibleInterface* MakeInterface(const QString&, QObject* object) {
    // The controls have no meta-object of their own: they are told apart by their C++ type.
    if (!object || !object->isWidgetType()) return nullptr;
    // CCheckButton is tested before the other types, and the first cast that succeeds decides the
    // interface.
    if (auto* box = dynamic_cast<CCheckButton*>(object)) return new AccessibleCheckButton(box);
    if (auto* label = dynamic_cast<CXStatic*>(object)) return new AccessibleXStatic(label);
    if (auto* bar = dynamic_cast<CBmpProgCtrl*>(object)) return new AccessibleProgress(bar);
    return nullptr;
}

}  // namespace

void InstallAccessibleControls() {
    // The static local runs the installation once, even when many controls call this from their
    // constructors.
    static const bool installed = [] {
        QAccessible::installFactory(MakeInterface);
        return true;
    }();
    (void)installed;
}

}  // namespace skin
