#pragma once
#include <QObject>
#include <QPointer>
#include <vector>

class QWidget;

namespace skin {

// Buttons that take turns at one place (Install, Pause, Continue and Play; the two options
// buttons): when the one with the keyboard focus goes, the one that comes in its place takes the
// focus, so a keyboard user stays on the same spot of the window.
class CSharedPlace : public QObject {
public:
    explicit CSharedPlace(QObject* parent = nullptr) : QObject(parent) {}
    void Add(QWidget* member);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MemberHidden(QWidget* member);
    // Shown or enabled: it takes the focus that a member lost, if the player has not moved it.
    void MemberReady(QWidget* member);

    std::vector<QPointer<QWidget>> members_;
    bool handOver_ = false;      // a member with the focus went and none was there to take it
    bool standInKnown_ = false;  // standIn_ has been read since
    QPointer<QWidget> standIn_;  // where the toolkit put the focus meanwhile
};

}  // namespace skin
