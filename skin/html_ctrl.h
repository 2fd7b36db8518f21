#pragma once
#include <QWebEngineView>

namespace skin {

// The embedded browser of the agreement dialog: no border, no scroll bars of its own, no context
// menu, no keyboard and no right button (the page cannot be reloaded, navigated, scrolled or copied
// from the keyboard); script errors and script dialogs never show. Local files only.
// The wheel and the left button still scroll the page's own scroll area.
class CHtmlCtrl : public QWebEngineView {
public:
    explicit CHtmlCtrl(QWidget* parent);
    ~CHtmlCtrl() override;

    // Loads a local file.
    void Navigate(const QString& path);
    // True once a page has finished loading and has been adjusted.
    bool DocumentReady() const { return documentReady_; }

    static bool IsIgnoredInput(const QEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnDocumentComplete(bool ok);
    bool documentReady_ = false;
};

}  // namespace skin
