/*
 * Adapts a Qt object to the platform's message target. Send runs the handler at once on the
 * object's thread, or blocks until that thread has run it. Post queues a copy of the handler
 * there.
 */
#include "skin/qt_message_target.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace skin {

QtMessageTarget::QtMessageTarget(QObject* context, platform::MessageHandler handler)
    : context_(context), handler_(std::move(handler)) {}

std::intptr_t QtMessageTarget::Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    QObject* context = context_.data();
    if (!context) return 0;
    // On the object's own thread a blocking queued call would wait on itself, so the handler is
    // called directly.
    if (context->thread() == QThread::currentThread()) return handler_(message, wParam, lParam);
    std::intptr_t result = 0;
    QMetaObject::invokeMethod(
        context, [&] { result = handler_(message, wParam, lParam); }, Qt::BlockingQueuedConnection);
    return result;
}

bool QtMessageTarget::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    QObject* context = context_.data();
    if (!context) return false;
    auto handler = handler_;
    return QMetaObject::invokeMethod(
        context, [handler, message, wParam, lParam] { handler(message, wParam, lParam); }, Qt::QueuedConnection);
}

}  // namespace skin
