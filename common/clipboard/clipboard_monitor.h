// Watches the local clipboard on a thread of its own and injects the peer's clipboard events
// there. Used by the desktop agent on the host and by the client's desktop session. Local
// changes arrive as sig_clipboardEvent on the thread the monitor belongs to.
// Threading: the monitor object belongs to its owner's thread; the platform clipboard is made,
// used and destroyed on the monitor's thread only, reached through queued signals.

#ifndef COMMON_CLIPBOARD_CLIPBOARD_MONITOR_H
#define COMMON_CLIPBOARD_CLIPBOARD_MONITOR_H

#include "proto/desktop.pb.h"

#include <QObject>

#include <functional>
#include <memory>

namespace base {
class Thread;
} // namespace base

namespace common {

class Clipboard;

class ClipboardMonitor final : public QObject
{
    Q_OBJECT

public:
    explicit ClipboardMonitor(QObject* parent = nullptr);
    ~ClipboardMonitor() final;

    // Makes the platform clipboard on the monitor's thread; the default makes the X11 one.
    using ClipboardFactory = std::function<Clipboard*()>;
    static void setClipboardFactoryForTesting(ClipboardFactory factory);

    void start();
    void injectClipboardEvent(const proto::desktop::ClipboardEvent& event);
    void clearClipboard();

Q_SIGNALS:
    void sig_clipboardEvent(const proto::desktop::ClipboardEvent& event);
    void sig_injectClipboardEventPrivate(const proto::desktop::ClipboardEvent& event);
    void sig_clearClipboardPrivate();

private Q_SLOTS:
    void onBeforeThreadRunning();
    void onAfterThreadRunning();

private:
    std::unique_ptr<base::Thread> thread_;
    Clipboard* clipboard_ = nullptr;

    Q_DISABLE_COPY_MOVE(ClipboardMonitor)
};

} // namespace common

#endif // COMMON_CLIPBOARD_CLIPBOARD_MONITOR_H
