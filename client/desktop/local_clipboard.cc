#include "client/desktop/local_clipboard.h"

#include "base/sequence_checker.h"

namespace client {

LocalClipboard::LocalClipboard(QObject* parent)
    : DesktopClipboard(parent),
      monitor_(this)
{
    connect(&monitor_, &common::ClipboardMonitor::sig_clipboardEvent, this,
            &DesktopClipboard::sig_clipboardEvent);
}

LocalClipboard::~LocalClipboard() = default;

void LocalClipboard::start()
{
    DCHECK_ON_OWN_THREAD(this);
    monitor_.start();
}

void LocalClipboard::injectClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    monitor_.injectClipboardEvent(event);
}

// static
DesktopClipboardFactory LocalClipboard::factory()
{
    return [](QObject* parent) -> DesktopClipboard* { return new LocalClipboard(parent); };
}

} // namespace client
