// What the desktop session needs of the local clipboard: start watching it, report each local
// change, and take the host's content. The shared clipboard monitor is plugged in through a
// factory, so the session runs (and is tested) with any implementation; without a factory the
// session has no clipboard.
// Threading: created on the session thread as a child of the session object; its signal
// reaches the session by an automatic connection.

#ifndef CLIENT_DESKTOP_DESKTOP_CLIPBOARD_H
#define CLIENT_DESKTOP_DESKTOP_CLIPBOARD_H

#include "proto/desktop.pb.h"

#include <QObject>

#include <functional>

namespace client {

class DesktopClipboard : public QObject
{
    Q_OBJECT

public:
    explicit DesktopClipboard(QObject* parent = nullptr) : QObject(parent) {}
    ~DesktopClipboard() override = default;

    virtual void start() = 0;
    // Puts the host's content into the local clipboard.
    virtual void injectClipboardEvent(const proto::desktop::ClipboardEvent& event) = 0;

Q_SIGNALS:
    void sig_clipboardEvent(const proto::desktop::ClipboardEvent& event);

private:
    Q_DISABLE_COPY_MOVE(DesktopClipboard)
};

using DesktopClipboardFactory = std::function<DesktopClipboard*(QObject* parent)>;

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_CLIPBOARD_H
