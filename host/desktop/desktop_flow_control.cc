#include "host/desktop/desktop_flow_control.h"

#include "base/logging.h"

#include <algorithm>

namespace host {

namespace {

QSize percentOf(const QSize& size, int percent)
{
    return QSize(size.width() * percent / 100, size.height() * percent / 100);
}

bool isForced(const QSize& size)
{
    return size.width() >= 1 && size.height() >= 1;
}

} // namespace

// static
int DesktopFlowControl::downgradedFps(int fps)
{
    if (fps >= 25)
        return 20;
    if (fps >= 20)
        return 15;
    return fps - 1;
}

// static
int DesktopFlowControl::downgradedBitrate(int bitrate)
{
    if (bitrate >= kBitrateHigh)
        return kBitrateMedium;
    if (bitrate >= kBitrateMedium)
        return kBitrateLow;
    if (bitrate >= kBitrateLow)
        return kBitrateLowest;
    return bitrate;
}

// static
int DesktopFlowControl::upgradedBitrate(int bitrate)
{
    if (bitrate < kBitrateLow)
        return kBitrateLow;
    if (bitrate < kBitrateMedium)
        return kBitrateMedium;
    if (bitrate < kBitrateHigh)
        return kBitrateHigh;
    return bitrate;
}

DesktopFlowControl::Step DesktopFlowControl::check(uint64_t pending, int max_capture_fps)
{
    Step step;

    if (pending >= kCriticalPending)
    {
        critical_ = true;
        calm_ticks_ = 0;
        ++overflow_count_;
        LOG(WARNING) << "Critical overflow:" << pending << "(" << overflow_count_ << ")";
        step.verdict = Verdict::kCritical;
        step.downgrade = true;
    }
    else if (pending >= kOverflowPending)
    {
        calm_ticks_ = 0;
        ++overflow_count_;
        LOG(WARNING) << "Overflow:" << pending << "(" << overflow_count_ << ")";
        step.verdict = Verdict::kOverflow;
        step.downgrade = pending > last_pending_ || overflow_count_ > 10;
    }
    else if (overflow_count_ != 0 && pending == 0)
    {
        step.verdict = Verdict::kDrained;
        step.was_critical = critical_;
        critical_ = false;
        calm_ticks_ = 1;
        overflow_count_ = 0;
        LOG(INFO) << "Overflow finished:" << overflow_count_;
    }
    else if (calm_ticks_ != 0)
    {
        step.verdict = Verdict::kCalm;
        ++calm_ticks_;
        if (calm_ticks_ % 30 == 0)
        {
            const int new_cap = std::min(max_capture_fps, max_fps_cap_ + 1);
            if (new_cap != max_fps_cap_)
            {
                LOG(INFO) << "Max FPS:" << max_fps_cap_ << "to" << new_cap;
                max_fps_cap_ = new_cap;
            }
        }
        step.upgrade = calm_ticks_ % 10 == 0;
    }

    last_pending_ = pending;
    return step;
}

DesktopFlowControl::Quality DesktopFlowControl::downgraded(const Quality& now, int min_fps,
                                                           const QSize& source_size)
{
    Quality next = now;

    if (now.fps > min_fps)
    {
        next.fps = downgradedFps(now.fps);
        if (critical_ && next.fps != max_fps_cap_)
        {
            LOG(INFO) << "Max FPS:" << max_fps_cap_ << "to" << next.fps;
            max_fps_cap_ = next.fps;
        }
    }

    if (next.fps < 25)
        next.bitrate = downgradedBitrate(now.bitrate);

    if (next.fps < 10)
        next.forced_size = percentOf(source_size, 70);
    else if (next.fps < 15)
        next.forced_size = percentOf(source_size, 80);
    else if (next.fps < 20)
        next.forced_size = percentOf(source_size, 90);

    return next;
}

DesktopFlowControl::Quality DesktopFlowControl::upgraded(const Quality& now,
                                                         const QSize& source_size) const
{
    Quality next = now;

    if (now.fps < max_fps_cap_)
        next.fps = now.fps + 1;

    if (next.fps >= 25)
        next.bitrate = upgradedBitrate(now.bitrate);

    if (isForced(now.forced_size))
    {
        if (next.fps >= 25)
            next.forced_size = QSize(0, 0);
        else if (next.fps >= 20)
            next.forced_size = percentOf(source_size, 90);
        else if (next.fps >= 15)
            next.forced_size = percentOf(source_size, 80);
    }

    return next;
}

} // namespace host
