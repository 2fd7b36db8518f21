/*
 * Overrides the page's script-dialog hooks. An alert does nothing, and a confirm or prompt answers
 * false. Console errors go to the debug log, and only local URLs may be navigated to.
 */
#include "skin/silent_page.h"

#include "platform/debug_log.h"
#include "skin/local_only_interceptor.h"

namespace skin {

void CSilentPage::javaScriptAlert(const QUrl&, const QString&) {}

bool CSilentPage::javaScriptConfirm(const QUrl&, const QString&) {
    return false;
}

bool CSilentPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) {
    return false;
}

void CSilentPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                           const QString&) {
    if (level == ErrorMessageLevel) {
        platform::DebugLog("agreement page: script error at line %d: %s", lineNumber, message.toUtf8().constData());
    }
}

bool CSilentPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // Uses the same scheme test as the request interceptor.
    return CLocalOnlyInterceptor::IsLocal(url);
}

}  // namespace skin
