// Calls on a channel from the session thread. A channel does its I/O on the thread it lives on
// (usually the GUI application's I/O thread) and, apart from send(), must be driven there: the
// call runs at once when the caller is on that thread and is posted to it otherwise. A posted
// call is dropped when the object is gone by then.

#ifndef CLIENT_CHANNEL_CALLS_H
#define CLIENT_CHANNEL_CALLS_H

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace client {

template <class Function>
void callOnObjectThread(QObject* object, Function function)
{
    if (object->thread() == QThread::currentThread())
        function();
    else
        QMetaObject::invokeMethod(object, std::move(function), Qt::QueuedConnection);
}

} // namespace client

#endif // CLIENT_CHANNEL_CALLS_H
