#pragma once

class QPainter;
class QWidget;

namespace skin {

// The focus mark shows once the player uses the keyboard and hides again at a mouse press, so
// someone using the mouse sees the skin exactly as drawn. The state is the process's.
bool FocusCuesShown();
// Repaints the control that has the focus when the state changes.
void SetFocusCuesShown(bool shown);

// Draws the focus mark over a control's face: a gold frame in the labels' colour, when `control`
// has the focus and the cues are shown.
void PaintFocusMark(QPainter& painter, const QWidget* control);

}  // namespace skin
