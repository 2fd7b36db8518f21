#pragma once
#include <QAbstractButton>

#include "skin/png_holder.h"

namespace skin {

// An image push button: normal, hover and pressed pictures drawn at natural size over a
// background cut either from the shared sheet or from a picture of its own. A disabled button
// shows its pressed picture; after a press the pressed look stays until the mouse leaves.
// It repaints when the mouse enters and when it leaves, not while it moves. Tab reaches it;
// Space and Enter press it.
class CTButton : public QAbstractButton {
public:
    enum class Face { Normal, Hover, Pressed };

    explicit CTButton(QWidget* parent = nullptr);

    void SetImages(int normalId, int hoverId, int pressedId, int backgroundId, bool useOwnPosition, int backgroundX,
                   int backgroundY, bool useSheet);
    // A null text changes nothing; otherwise the tooltip gets the text and is shown only when active.
    void SetTooltipText(const QString& text, bool activate);

    Face CurrentFace() const;
    // What a paint puts on the screen: background, then the picture of the current face.
    QImage RenderFace() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    CGdiPlusPngResource normal_;
    CGdiPlusPngResource hover_;
    CGdiPlusPngResource pressed_;
    CGdiPlusPngResource background_;
    bool useSheet_ = false;
    bool useOwnPosition_ = false;
    int backgroundX_ = 450;
    int backgroundY_ = 10;
    bool pressedState_ = false;
    bool hovering_ = false;
    QString tooltip_;
    bool tooltipActive_ = false;
};

}  // namespace skin
