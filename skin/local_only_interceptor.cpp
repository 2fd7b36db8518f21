/*
 * Decides whether a URL is local by its scheme alone (file, data, about or blob) and blocks every
 * other request, logging only the scheme.
 */
#include "skin/local_only_interceptor.h"

#include <QUrl>

#include "platform/debug_log.h"

namespace skin {

bool CLocalOnlyInterceptor::IsLocal(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("file") || scheme == QLatin1String("data") || scheme == QLatin1String("about") ||
           scheme == QLatin1String("blob");
}

void CLocalOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    // Returning without calling block lets the request through unchanged.
    if (IsLocal(info.requestUrl())) return;
    platform::DebugLog("agreement view: blocked a request to %s", info.requestUrl().scheme().toUtf8().constData());
    info.block(true);
}

}  // namespace skin
