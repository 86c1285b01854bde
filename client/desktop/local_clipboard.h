// The desktop session's clipboard on this computer: the shared clipboard monitor, which watches
// the local clipboard on its own thread and puts the host's content there. The program's entry
// installs it with ClientDesktop::setClipboardFactory(LocalClipboard::factory()).
// Threading: like every DesktopClipboard, lives on the session thread.

#ifndef CLIENT_DESKTOP_LOCAL_CLIPBOARD_H
#define CLIENT_DESKTOP_LOCAL_CLIPBOARD_H

#include "client/desktop/desktop_clipboard.h"
#include "common/clipboard/clipboard_monitor.h"

namespace client {

class LocalClipboard final : public DesktopClipboard
{
    Q_OBJECT

public:
    explicit LocalClipboard(QObject* parent = nullptr);
    ~LocalClipboard() final;

    void start() final;
    void injectClipboardEvent(const proto::desktop::ClipboardEvent& event) final;

    static DesktopClipboardFactory factory();

private:
    common::ClipboardMonitor monitor_;
};

} // namespace client

#endif // CLIENT_DESKTOP_LOCAL_CLIPBOARD_H
