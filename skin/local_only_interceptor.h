#pragma once
#include <QWebEngineUrlRequestInterceptor>

namespace skin {

// The agreement page is made of local files: any request for something else is blocked, so the
// embedded browser never reaches the network.
class CLocalOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    static bool IsLocal(const QUrl& url);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

}  // namespace skin
