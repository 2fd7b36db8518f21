#pragma once
#include <QColor>
#include <QFont>
#include <QWidget>

namespace skin {

// A text label drawn over the piece of the background sheet that lies under it; the fill colour
// shows only where the sheet is not opaque (and not at all when it is the companion's key colour).
// A text wider than the label is drawn smaller so that it is never cut.
class CXStatic : public QWidget {
public:
    explicit CXStatic(QWidget* parent = nullptr);

    // Weight 900 when bold, 400 otherwise; `height` as for LogicalFont.
    void SetTextStyle(const QColor& textColour, const QColor& fillColour, const QString& faceName, int height,
                      bool bold);
    void SetText(const QString& text);

    const QString& Text() const { return text_; }
    const QFont& TextFont() const { return font_; }
    // The text font made smaller, if need be, until the text fits the label (down to 6 pixels).
    QFont DrawnFont() const;
    QImage RenderFace() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int kSmallestPixelSize = 6;
    QString text_;
    QColor textColour_{0, 0, 0};
    QColor fillColour_{0, 0, 0};
    QFont font_;
};

}  // namespace skin
