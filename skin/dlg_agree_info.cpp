#include "skin/dlg_agree_info.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>

#include "skin/agreement_folder.h"
#include "skin/html_ctrl.h"
#include "skin/keyboard_rule.h"
#include "skin/sheet_cut.h"

namespace skin {

DlgAgreeInfo::DlgAgreeInfo() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), ack_(this) {
    background_.Load(kBackgroundId);
    resize(704, 413);
    setWindowTitle(QStringLiteral("End User Agreement"));
    ack_.setAccessibleName(QStringLiteral("I Know"));
    // Queued: the button's own click is still being delivered when its dialog goes.
    connect(&ack_, &QAbstractButton::clicked, this, &QWidget::hide, Qt::QueuedConnection);
    new CKeyboardRule(this);
}

void DlgAgreeInfo::Create(QWidget* parent) {
    if (parent) setParent(parent, windowFlags());
    SetUpControls();
}

void DlgAgreeInfo::SetUpControls() {
    if (built_) return;
    ack_.setGeometry(275, 335, 173, 75);
    pagePath_ = QString::fromStdString(MakeAgreementFolder()) + QLatin1String(kAgreementPage);
    // The page is 750 pixels wide and starts 46 pixels left of the dialog, so that its own copy
    // of the panel picture lines up with the dialog's.
    html_ = new CHtmlCtrl(this);
    html_->setGeometry(-46, 0, 750, 350);
    html_->show();
    html_->Navigate(pagePath_);
    ack_.SetImages(6055, 6058, 6056, kBackgroundId, true, 0, 0, false);
    ack_.raise();
    built_ = true;
}

void DlgAgreeInfo::paintEvent(QPaintEvent*) {
    if (!built_) SetUpControls();
    QImage face = BlankFace(this);
    face.fill(Qt::black);  // the picture's transparent corners stay black
    QPainter p(&face);
    background_.DrawNatural(p);
    p.end();
    QPainter(this).drawImage(0, 0, face);
}

void DlgAgreeInfo::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    activateWindow();
    ack_.setFocus(Qt::ActiveWindowFocusReason);
}

bool DlgAgreeInfo::focusNextPrevChild(bool) {
    // I Know is the one control the keyboard can use here: Tab stays on it.
    ack_.setFocus(Qt::TabFocusReason);
    return true;
}

void DlgAgreeInfo::closeEvent(QCloseEvent* event) {
    // Only I Know closes the agreement, not the window manager or Alt+F4.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void DlgAgreeInfo::keyPressEvent(QKeyEvent* event) {
    if (CKeyboardRule::IsRuleKey(event->key())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace skin
