#include "skin/dlg_message_box.h"

#include <QKeyEvent>
#include <QFontMetrics>
#include <QPainter>

#include "skin/keyboard_rule.h"
#include "skin/logical_font.h"
#include "skin/sheet_cut.h"

namespace skin {
namespace {
const QColor kFill(107, 80, 80);
const QRect kTextRect(50, 75, 320, 135);
constexpr int kPromptFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
constexpr int kPromptHeight = 18;
constexpr int kSmallestPromptHeight = 10;

}  // namespace

QFont CDlgMessageBox::PromptFont(const QString& prompt) {
    // A long message (a failure naming its step, hosts and cause) steps down in size rather than
    // lose its end below the text area.
    for (int height = kPromptHeight;; --height) {
        QFont font = LogicalFont(QStringLiteral("微软雅黑"), height, 700);
        const QRect needed = QFontMetrics(font).boundingRect(kTextRect, kPromptFlags, prompt);
        if (height == kSmallestPromptHeight || kTextRect.contains(needed)) return font;
    }
}

CDlgMessageBox::CDlgMessageBox() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint), ok_(this) {
    setModal(true);
    background_.Load(kBackgroundId);
    ok_.setGeometry(255, 335, 173, 75);
    // No background of its own: the box's picture shows through the plate's transparent pixels.
    ok_.SetImages(6055, 6058, 6056, 0, false, 0, 0, false);
    connect(&ok_, &QAbstractButton::clicked, this, &QDialog::accept);
    setAccessibleName(QStringLiteral("Message"));
    ok_.setAccessibleName(QStringLiteral("I Know"));
    setFocusProxy(&ok_);
    new CKeyboardRule(this);
}

void CDlgMessageBox::SetPrompt(const QString& prompt) {
    prompt_ = prompt;
    setAccessibleDescription(prompt);
}

QPoint CDlgMessageBox::PlacementFor(const QRect& owner, const QSize& box) {
    // an empty QRect is 0 wide and 0 high, as an unset owner rectangle should be
    return QPoint(owner.left() + (owner.width() - box.width()) / 2 + 100,
                  owner.top() + (owner.height() - box.height()) / 2 - 60);
}

void CDlgMessageBox::Place() {
    const QSize size(background_.Width(), background_.Height());
    setFixedSize(size.isEmpty() ? QSize(704, 413) : size);
    move(PlacementFor(owner_, this->size()));
}

int CDlgMessageBox::DoModal() {
    Place();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

QImage CDlgMessageBox::RenderFace() const {
    QImage face = BlankFace(this);
    face.fill(kFill);
    QPainter p(&face);
    background_.DrawNatural(p);
    p.setFont(PromptFont(prompt_));
    p.setPen(Qt::white);
    p.setClipRect(kTextRect);
    p.drawText(kTextRect, kPromptFlags, prompt_);
    return face;
}

void CDlgMessageBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, RenderFace());
}

void CDlgMessageBox::keyPressEvent(QKeyEvent* event) {
    // QDialog would close on Escape and press a default button on Enter.
    if (CKeyboardRule::IsRuleKey(event->key())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace skin
