// Turns a desktop-manage client's keyboard, text, mouse and touch events into input of the
// user's session. The desktop agent makes one when its session is enabled and deletes it when
// the session is disabled; deleting it releases every key still held and lifts the input block.
// Threading: the agent's main thread.

#ifndef HOST_AGENT_INPUT_INJECTOR_H
#define HOST_AGENT_INPUT_INJECTOR_H

#include "proto/desktop.pb.h"

#include <QObject>
#include <QPoint>

namespace host {

class InputInjector : public QObject
{
    Q_OBJECT

public:
    explicit InputInjector(QObject* parent = nullptr) : QObject(parent) {}
    ~InputInjector() override = default;

    // The top-left corner of the captured screen on the whole desktop, in pixels.
    virtual void setScreenOffset(const QPoint& offset) = 0;
    virtual void setBlockInput(bool enable) = 0;
    virtual void injectKeyEvent(const proto::desktop::KeyEvent& event) = 0;
    virtual void injectTextEvent(const proto::desktop::TextEvent& event) = 0;
    virtual void injectMouseEvent(const proto::desktop::MouseEvent& event) = 0;
    virtual void injectTouchEvent(const proto::desktop::TouchEvent& event) = 0;

private:
    Q_DISABLE_COPY_MOVE(InputInjector)
};

} // namespace host

#endif // HOST_AGENT_INPUT_INJECTOR_H
