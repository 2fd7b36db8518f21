#pragma once
#include <QPointer>

#include "platform/message_target.h"

class QObject;

namespace skin {

// A window handle for a Qt object: messages run `handler` on the object's thread. A send from
// another thread waits for the result; posts are queued and dropped if the object is gone.
class QtMessageTarget final : public platform::MessageTarget {
public:
    QtMessageTarget(QObject* context, platform::MessageHandler handler);

    std::intptr_t Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
    bool Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    QPointer<QObject> context_;
    platform::MessageHandler handler_;
};

}  // namespace skin
