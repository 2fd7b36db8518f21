#pragma once
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include "skin/qt_message_target.h"
#include "skin/render_listener.h"

class QEventLoop;

namespace skin {

class CStandardDialog;

// The installer's borderless window: the shared background sheet painted with its alpha, the
// options panel under it while the panel flag is set, and a companion that carries the controls.
// Fully transparent pixels of the picture are holes: outside the window's input mask, so clicks
// there reach whatever is underneath. A press on the picture (outside any control) drags it.
class CTranslucentDialog : public QWidget, public IRenderListener {
public:
    explicit CTranslucentDialog(QWidget* parent = nullptr);
    ~CTranslucentDialog() override;

    // Sizes and places the window, composes it and creates the companion. False when already done.
    bool Initialise();
    // Initialise, show, and run until the window is closed. Returns 1 (IDOK) after a close.
    int DoModal();

    void ComposeLayer();
    void RequestCompose() override { ComposeLayer(); }

    // The window handle through which WM_LAYER_REFRESH, WM_LAYER_MINIMIZE and WM_LAYER_RESTORE
    // (and anything a subclass adds) arrive.
    platform::WindowHandle Handle() { return &target_; }
    CStandardDialog* Companion() const { return companion_; }

    // Where a window of `size` goes on `workArea`: centred, negative offsets allowed.
    static QPoint CentredOn(const QRect& workArea, const QSize& size);

protected:
    virtual CStandardDialog* MakeControlDialog() = 0;
    virtual void InitLayerChildren() = 0;
    virtual std::intptr_t OnMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateInputMask();
    QRegion SheetRegion();

    bool dragEnabled_ = true;
    bool centre_ = true;
    bool initialised_ = false;
    CStandardDialog* companion_ = nullptr;  // a child: deleted with the window
    QtMessageTarget target_;
    QPointer<QEventLoop> loop_;
    QRegion sheetRegion_;
    const void* sheetRegionOf_ = nullptr;  // the picture sheetRegion_ was made from
    bool manualDrag_ = false;
    QPoint dragOffset_;
};

}  // namespace skin
