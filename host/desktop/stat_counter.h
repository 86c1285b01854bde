// Totals of what one desktop client session sent and received, written to the log every 30
// seconds for as long as the session lives. Lives on the session's thread and moves with it;
// nothing else touches the counters.

#ifndef HOST_DESKTOP_STAT_COUNTER_H
#define HOST_DESKTOP_STAT_COUNTER_H

#include <QObject>

#include <cstdint>

class QTimer;

namespace host {

class StatCounter final : public QObject
{
    Q_OBJECT

public:
    explicit StatCounter(uint32_t session_id, QObject* parent = nullptr);
    ~StatCounter() final;

    static constexpr int kIntervalMs = 30000;

    void addVideoPacket() { ++video_packets_; }
    void addAudioPacket() { ++audio_packets_; }
    void addIncomingClipboardEvent() { ++incoming_clipboard_events_; }
    void addOutgoingClipboardEvent() { ++outgoing_clipboard_events_; }
    void addKeyboardEvent() { ++keyboard_events_; }
    void addTextEvent() { ++text_events_; }
    void addMouseEvent() { ++mouse_events_; }
    void addTouchEvent() { ++touch_events_; }
    void addVideoError() { ++video_errors_; }
    void addCursorPosition() { ++cursor_positions_; }

    uint64_t videoPackets() const { return video_packets_; }
    uint64_t audioPackets() const { return audio_packets_; }
    uint64_t incomingClipboardEvents() const { return incoming_clipboard_events_; }
    uint64_t outgoingClipboardEvents() const { return outgoing_clipboard_events_; }
    uint64_t keyboardEvents() const { return keyboard_events_; }
    uint64_t textEvents() const { return text_events_; }
    uint64_t mouseEvents() const { return mouse_events_; }
    uint64_t touchEvents() const { return touch_events_; }
    uint64_t videoErrors() const { return video_errors_; }
    uint64_t cursorPositions() const { return cursor_positions_; }

    // Stops the periodic report (the owner's destructor calls it on the owner's thread).
    void stop();

public Q_SLOTS:
    // Writes the five report lines.
    void onTimeout();

private:
    const uint32_t session_id_;
    QTimer* timer_;

    uint64_t video_packets_ = 0;
    uint64_t audio_packets_ = 0;
    uint64_t incoming_clipboard_events_ = 0;
    uint64_t outgoing_clipboard_events_ = 0;
    uint64_t keyboard_events_ = 0;
    uint64_t text_events_ = 0;
    uint64_t mouse_events_ = 0;
    uint64_t touch_events_ = 0;
    uint64_t video_errors_ = 0;
    uint64_t cursor_positions_ = 0;

    Q_DISABLE_COPY_MOVE(StatCounter)
};

} // namespace host

#endif // HOST_DESKTOP_STAT_COUNTER_H
