#pragma once
#include <QColor>
#include <QWidget>

#include "skin/qt_message_target.h"

namespace skin {

// The companion that carries a translucent window's controls. It lies over the whole window and
// paints nothing itself, so the window's picture shows everywhere but on its controls; presses
// that no control takes go on to the window (and drag it).
class CStandardDialog : public QWidget {
public:
    // `colourKey`: a control that would fill with this colour leaves those pixels see-through.
    CStandardDialog(int templateId, const QColor& colourKey, QWidget* parent);

    int TemplateId() const { return templateId_; }
    const QColor& ColourKey() const { return colourKey_; }
    platform::WindowHandle Handle() { return &target_; }

    // Initialises the companion and shows it over its parent.
    void CreateAndShow();

    // OK and Cancel close the parent window first (which ends its modal run), then this one.
    virtual void OnOK();
    virtual void OnCancel();

protected:
    // Called once by CreateAndShow; companions set up their controls here.
    virtual bool OnInitDialog();
    // Window messages sent to the companion's handle; unknown ones answer 0.
    virtual std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FollowParent();
    int templateId_;
    QColor colourKey_;
    QtMessageTarget target_;
};

}  // namespace skin
