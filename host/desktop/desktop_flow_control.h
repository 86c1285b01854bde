// The flow control of a desktop session, without the session: from the length of the channel's
// write queue, checked once a second, it decides when the session is in an overflow (or a
// critical one, in which frames and audio are dropped until the queue has drained) and when it
// steps its quality down or up; from the current capture rate, opus bitrate and forced frame
// size it computes the next ones. ClientSessionDesktop applies the steps (the rate goes to the
// capture, the bitrate to its audio encoder, the size to its scaler).
//
// Threading: a value of its session; used on the session's thread only.

#ifndef HOST_DESKTOP_DESKTOP_FLOW_CONTROL_H
#define HOST_DESKTOP_DESKTOP_FLOW_CONTROL_H

#include <QSize>

#include <cstdint>

namespace host {

class DesktopFlowControl
{
public:
    // Queue lengths of the flow control.
    static constexpr uint64_t kOverflowPending = 3;
    static constexpr uint64_t kCriticalPending = 13;
    static constexpr int kOverflowCheckIntervalMs = 1000;
    // Opus bitrates of the flow control's ladder.
    static constexpr int kBitrateHigh = 98304;
    static constexpr int kBitrateMedium = 65536;
    static constexpr int kBitrateLow = 32768;
    static constexpr int kBitrateLowest = 24576;

    // The next lower capture rate of the ladder.
    static int downgradedFps(int fps);
    // The next lower and higher opus bitrate of the ladder (unchanged at either end).
    static int downgradedBitrate(int bitrate);
    static int upgradedBitrate(int bitrate);

    // What a session sends at: the capture rate, the opus bitrate and the size its frames are
    // forced to (none while smaller than 1×1).
    struct Quality
    {
        int fps = 0;
        int bitrate = kBitrateHigh;
        QSize forced_size{ -1, -1 };
    };

    // What one check of the queue found.
    enum class Verdict
    {
        kNone,      // Nothing to do: no overflow, and not calm for long enough.
        kCritical,  // The queue is critical: frames and audio are dropped from now on.
        kOverflow,  // The queue is long.
        kDrained,   // The overflow is over; |was_critical| tells whether frames were dropped.
        kCalm,      // Another check without an overflow.
    };
    struct Step
    {
        Verdict verdict = Verdict::kNone;
        bool was_critical = false;
        bool downgrade = false;
        bool upgrade = false;
    };

    // One check with |pending| messages waiting; |max_capture_fps| is the highest rate the cap
    // may climb back to after a critical overflow lowered it.
    Step check(uint64_t pending, int max_capture_fps);

    // One step down from |now|: the next lower rate (not below |min_fps|), and below 25 fps a
    // lower bitrate and below 20 fps frames of 90, 80 or 70 % of |source_size|. In a critical
    // overflow the cap follows the rate down.
    Quality downgraded(const Quality& now, int min_fps, const QSize& source_size);
    // One step up from |now|: the next higher rate up to the cap, from 25 fps a higher bitrate,
    // and a forced size that grows with the rate until it is lifted at 25 fps.
    Quality upgraded(const Quality& now, const QSize& source_size) const;

    bool isCritical() const { return critical_; }
    int maxFpsCap() const { return max_fps_cap_; }
    void setMaxFpsCap(int cap) { max_fps_cap_ = cap; }

private:
    uint64_t overflow_count_ = 0;
    uint64_t calm_ticks_ = 1;
    uint64_t last_pending_ = 0;
    bool critical_ = false;
    int max_fps_cap_ = 0;
};

} // namespace host

#endif // HOST_DESKTOP_DESKTOP_FLOW_CONTROL_H
