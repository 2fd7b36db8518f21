#pragma once
#include <QWidget>

#include "skin/png_holder.h"

namespace skin {

// Which picture a bar is drawn with; kNone draws nothing.
enum class BarKind {
    kNone,
    kDownload,  // the download bar, 12 pixels high
    kExtract,   // the extraction bar, 3 pixels high
};

// A progress bar drawn from a bar picture stretched over the filled part, so the picture's bright
// head always sits at the end of the fill. The unfilled part is see-through: the artwork under
// it draws the empty track.
class CBmpProgCtrl : public QWidget {
public:
    static constexpr int kBarWidth = 996;

    explicit CBmpProgCtrl(QWidget* parent = nullptr);

    // Lower bound the smaller, upper bound the larger.
    void SetRange(int a, int b);
    // Refused (false, nothing changes) outside the bounds.
    bool SetPos(int position);
    int GetPos() const { return position_; }
    int Lower() const { return lower_; }
    int Upper() const { return upper_; }
    void SetBarKind(BarKind kind);
    BarKind GetBarKind() const { return kind_; }

    // Pixels of the bar that are filled: 0 up to kBarWidth.
    int FilledWidth() const;
    QImage RenderFace() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int lower_ = 1;
    int upper_ = 100;
    int position_ = 0;
    BarKind kind_ = BarKind::kNone;
    CGdiPlusPngResource downloadBar_;
    CGdiPlusPngResource extractBar_;
};

}  // namespace skin
