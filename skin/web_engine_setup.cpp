#include "skin/web_engine_setup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QByteArray>

namespace skin {

void PrepareWebEngineProcess() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // Qt WebEngine keeps pages away from screen readers on Linux unless asked; the agreement must
    // read out. The tree is only built while a reader listens.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY")) {
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    }
    // The page is a static local file: software drawing is enough and works on virtual displays;
    // the rest keeps Chromium's own background traffic (updates, prefetch, reports) switched off.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* flag : {"--disable-gpu", "--disable-background-networking", "--disable-component-update",
                             "--disable-domain-reliability", "--no-pings", "--disable-sync"}) {
        if (flags.contains(flag)) continue;
        if (!flags.isEmpty()) flags += ' ';
        flags += flag;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

}  // namespace skin
