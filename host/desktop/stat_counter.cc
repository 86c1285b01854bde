#include "host/desktop/stat_counter.h"

#include "base/logging.h"
#include "base/sequence_checker.h"

#include <QTimer>

namespace host {

StatCounter::StatCounter(uint32_t session_id, QObject* parent)
    : QObject(parent),
      session_id_(session_id),
      timer_(new QTimer(this))
{
    connect(timer_, &QTimer::timeout, this, &StatCounter::onTimeout);
    timer_->start(kIntervalMs);
}

StatCounter::~StatCounter() = default;

void StatCounter::stop()
{
    timer_->stop();
}

void StatCounter::onTimeout()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "### Statistics (sid=" << session_id_ << ") ###";
    LOG(INFO) << "Packets: video=" << video_packets_ << "audio=" << audio_packets_
              << "video_error=" << video_errors_;
    LOG(INFO) << "Clipboard: in=" << incoming_clipboard_events_
              << "out=" << outgoing_clipboard_events_;
    LOG(INFO) << "Input: keyboard=" << keyboard_events_ << "mouse=" << mouse_events_
              << "touch=" << touch_events_ << "text=" << text_events_;
    LOG(INFO) << "Cursor positions:" << cursor_positions_;
}

} // namespace host
