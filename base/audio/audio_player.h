// Queues decoded host audio (48000 Hz, 16-bit) and feeds it to the audio output when the device
// wants more. Created, fed and destroyed by the client's desktop session on its thread; the
// output pulls on its audio thread. The incoming queue is the only shared state: the session
// thread appends under the mutex, the audio thread swaps it whole into its own work queue.
// The incoming queue holds at most kMaxQueuedBytes: audio that comes faster than it plays drops
// the oldest first, so memory and the delay behind the picture stay bounded whatever the host
// sends.

#ifndef BASE_AUDIO_AUDIO_PLAYER_H
#define BASE_AUDIO_AUDIO_PLAYER_H

#include "base/audio/audio_output.h"
#include "base/sequence_checker.h"
#include "proto/desktop.pb.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace base {

class AudioPlayer
{
public:
    ~AudioPlayer();

    // A playing player, or null when no output could be started.
    static std::unique_ptr<AudioPlayer> create();

    // The same over the output that |make_output| builds from the pull callback; tests pass a
    // fake output.
    using OutputFactory =
        std::function<std::unique_ptr<AudioOutput>(const AudioOutput::NeedMoreDataCB& callback)>;
    static std::unique_ptr<AudioPlayer> create(const OutputFactory& make_output);

    // 200 ms of 48000 Hz stereo 16-bit sound. With the work queue (one such batch at most) the
    // sound plays at most 400 ms after it came; more would put it audibly behind the picture.
    static constexpr size_t kMaxQueuedBytes = 48000 * 4 * 200 / 1000;

    // Queues |packet| for playback. A mono packet is spread to both channels first, because
    // the output always plays stereo. When the queue then holds more than kMaxQueuedBytes, its
    // oldest sound is dropped (whole packets, then the start of the packet left). Session thread.
    void addPacket(std::unique_ptr<proto::desktop::AudioPacket> packet);

    // The pull callback: copies up to |size| queued bytes to |data| and returns how many. Audio
    // thread.
    uint64_t onMoreDataRequired(void* data, uint64_t size);

private:
    AudioPlayer();

    using PacketQueue = std::deque<std::unique_ptr<proto::desktop::AudioPacket>>;

    std::unique_ptr<AudioOutput> output_;
    PacketQueue incoming_queue_;
    // Bytes of sound in the incoming queue.
    size_t incoming_bytes_ = 0;
    // What the bound dropped, for the one log line at the end of the session.
    uint64_t dropped_packets_ = 0;
    uint64_t dropped_bytes_ = 0;
    std::mutex incoming_queue_lock_;
    PacketQueue work_queue_;
    // Byte offset into the first data element of the work queue's front packet.
    size_t source_pos_ = 0;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(AudioPlayer)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_PLAYER_H
