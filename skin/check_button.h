#pragma once
#include <QAbstractButton>
#include <cstdint>

#include "skin/png_holder.h"

namespace skin {

constexpr std::uint32_t BM_SETCHECK = 0x00F1;
constexpr std::uint32_t BM_GETSTATE = 0x00F2;

// An image check box: the empty square or the ticked one, then its text. It never toggles
// itself: a click only reports the click, and the owner decides with SetChecked.
class CCheckButton : public QAbstractButton {
public:
    static constexpr int kUncheckedId = 6068;
    static constexpr int kCheckedId = 6069;

    explicit CCheckButton(QWidget* parent = nullptr);

    // 0 unchecked, 1 checked, anything else keeps the state; it repaints in every case.
    void SetChecked(int value);
    bool IsChecked() const { return checked_; }

    // The button messages: BM_SETCHECK changes nothing and answers 0; BM_GETSTATE answers 1 when
    // checked and 0 otherwise; others answer 0.
    std::intptr_t HandleButtonMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) const;

    QImage RenderFace() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool checked_ = false;
    mutable CGdiPlusPngResource image_;
    mutable int loadedId_ = 0;
};

}  // namespace skin
