#include "skin/html_ctrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "skin/local_only_interceptor.h"
#include "skin/silent_page.h"

namespace skin {
namespace {

// Turns off the page's own scroll bars and border once the document is there; only the
// content block scrolls, with the scroll bar its script draws.
const char kAdjustDocument[] = "(function(){var b=document.body;if(!b)return false;"
                               "b.setAttribute('scroll','no');b.style.overflow='hidden';b.style.border='none';"
                               "document.documentElement.style.overflow='hidden';return true;})()";

}  // namespace

CHtmlCtrl::CHtmlCtrl(QWidget* parent) : QWebEngineView(parent) {
    setObjectName(QStringLiteral("HTML1"));
    // A profile of its own that keeps nothing on disk and lets only local files through.
    auto* profile = new QWebEngineProfile(this);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    profile->setUrlRequestInterceptor(new CLocalOnlyInterceptor(profile));
    auto* page = new CSilentPage(profile, this);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setDefaultTextEncoding(QStringLiteral("utf-8"));
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);
    connect(this, &QWebEngineView::loadFinished, this, &CHtmlCtrl::OnDocumentComplete);
    // The browser takes input through a child widget it makes later: watch everything once.
    QApplication::instance()->installEventFilter(this);
}

CHtmlCtrl::~CHtmlCtrl() {
    // The page must go before the profile it was made with (both are children of the view).
    delete page();
}

void CHtmlCtrl::Navigate(const QString& path) {
    documentReady_ = false;
    load(QUrl::fromLocalFile(path));
}

void CHtmlCtrl::OnDocumentComplete(bool ok) {
    if (!ok) return;
    QPointer<CHtmlCtrl> self(this);
    page()->runJavaScript(QString::fromLatin1(kAdjustDocument), [self](const QVariant& done) {
        if (self) self->documentReady_ = done.toBool();
    });
}

bool CHtmlCtrl::IsIgnoredInput(const QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu: return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: return static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton;
        default: return false;
    }
}

bool CHtmlCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (!IsIgnoredInput(event) || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget != this && !isAncestorOf(widget)) return false;
    event->accept();
    // Tab still leaves the page (to the dialog's controls), so the keyboard is never caught here.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) focusNextPrevChild(key == Qt::Key_Tab);
    }
    return true;
}

}  // namespace skin
