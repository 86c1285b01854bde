#include "common/clipboard/clipboard_monitor.h"

#include "base/logging.h"
#include "base/thread.h"
#include "common/clipboard/clipboard.h"
#include "common/clipboard/clipboard_x11.h"

namespace common {

namespace {

ClipboardMonitor::ClipboardFactory& clipboardFactory()
{
    static ClipboardMonitor::ClipboardFactory factory;
    return factory;
}

} // namespace

ClipboardMonitor::ClipboardMonitor(QObject* parent)
    : QObject(parent),
      thread_(std::make_unique<base::Thread>(base::Thread::QT_DISPATCHER))
{
    LOG(INFO) << "Ctor";
    connect(thread_.get(), &QThread::started, this, &ClipboardMonitor::onBeforeThreadRunning,
            Qt::DirectConnection);
    connect(thread_.get(), &QThread::finished, this, &ClipboardMonitor::onAfterThreadRunning,
            Qt::DirectConnection);
}

ClipboardMonitor::~ClipboardMonitor()
{
    LOG(INFO) << "Dtor";
    thread_->stop();
    delete clipboard_;
    clipboard_ = nullptr;
    thread_.reset();
}

// static
void ClipboardMonitor::setClipboardFactoryForTesting(ClipboardFactory factory)
{
    clipboardFactory() = std::move(factory);
}

void ClipboardMonitor::start()
{
    LOG(INFO) << "Starting clipboard monitor";
    thread_->start(QThread::InheritPriority);
}

void ClipboardMonitor::injectClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    Q_EMIT sig_injectClipboardEventPrivate(event);
}

void ClipboardMonitor::clearClipboard()
{
    Q_EMIT sig_clearClipboardPrivate();
}

void ClipboardMonitor::onBeforeThreadRunning()
{
    LOG(INFO) << "Thread starting";

    delete clipboard_;
    clipboard_ = clipboardFactory() ? clipboardFactory()() : new ClipboardX11();

    qRegisterMetaType<proto::desktop::ClipboardEvent>();

    connect(clipboard_, &Clipboard::sig_clipboardEvent,
            this, &ClipboardMonitor::sig_clipboardEvent, Qt::QueuedConnection);
    connect(this, &ClipboardMonitor::sig_injectClipboardEventPrivate,
            clipboard_, &Clipboard::injectClipboardEvent, Qt::QueuedConnection);
    // The clear is asked for just before the monitor is destroyed (a session ending); a busy
    // loop told to quit would drop a posted request, so the caller waits until it is done.
    connect(this, &ClipboardMonitor::sig_clearClipboardPrivate,
            clipboard_, &Clipboard::clearClipboard, Qt::BlockingQueuedConnection);

    clipboard_->start();
}

void ClipboardMonitor::onAfterThreadRunning()
{
    LOG(INFO) << "Thread stopping";
    delete clipboard_;
    clipboard_ = nullptr;
}

} // namespace common
