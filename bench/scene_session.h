// The desktop stream as a client receives it: a host server on 127.0.0.1 serves one desktop
// manage session (ClientSessionDesktop on its own thread) to a client on another thread that
// decodes every video packet. Frames given to submit() travel as the desktop agent hands them
// over (a shared, unchanging copy) to the session's encodeScreen, then over the encrypted
// loopback channel to the client.
//
// Threading: construct, submit and read the figures on one thread (the capture loop).

#ifndef BENCH_SCENE_SESSION_H
#define BENCH_SCENE_SESSION_H

#include "proto/desktop.pb.h"

#include <QSize>

#include <chrono>
#include <memory>

namespace base {
class Frame;
} // namespace base

class SceneSession
{
public:
    using Clock = std::chrono::steady_clock;

    SceneSession();
    ~SceneSession();

    // Connects, configures |encoding| and waits for the session; false on failure.
    bool start(proto::desktop::VideoEncoding encoding);

    // Hands a captured frame to the session; |changed_at| is when the capture began. While the
    // session still encodes an earlier frame the capture is skipped (false) and its changes go
    // with the next frame handed over.
    bool submit(const base::Frame& frame, Clock::time_point changed_at);

    // Waits (bounded) until every packet sent so far has been decoded by the client; |latest|,
    // the last capture, carries the changes of skipped captures.
    bool drain(const base::Frame* latest = nullptr);

    // Waits (bounded) until the session has no sharpening of a still picture left to send,
    // and the client has decoded everything sent.
    bool settle();

    // Clears the byte and latency figures (after the warm-up frames).
    void resetFigures();

    double receivedBytes() const;
    int receivedPackets() const;
    // Capture start to the packet's arrival at the client, in milliseconds.
    double latencyMeanMs() const;
    double latencyMaxMs() const;
    double latencyP50Ms() const;
    bool failed() const;

    // The client's picture (decoded so far); null before the first packet.
    std::shared_ptr<const base::Frame> picture() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

#endif // BENCH_SCENE_SESSION_H
