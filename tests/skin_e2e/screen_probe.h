#pragma once
#include <QImage>
#include <QPoint>
#include <QRect>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace e2e {

// The whole screen as the X server shows it.
QImage GrabScreen();
// Writes `shot` to <build>/screenshots/<name>.png for a person to look at; returns the file.
std::filesystem::path SaveScreenshot(const QImage& shot, const std::string& name);
// Waits until `widget` is on screen and the server has drawn it.
bool WaitShown(QWidget* widget);
// Moves the real pointer of the X server to a screen position (the server decides which window
// gets the motion, by the windows' input shapes).
void WarpPointer(QPoint screenPosition);
// Checks `condition` every `stepMs` (running the event loop in between) until it holds or `ms`
// have passed; its last answer.
bool WaitFor(const std::function<bool()>& condition, int ms, int stepMs = 100);
// How many pixels of `area` (inclusive, in `shot`) satisfy `match`.
int CountPixels(const QImage& shot, const QRect& area, const std::function<bool(QRgb)>& match);

}  // namespace e2e
