// Captures what the computer plays and hands each packet to a callback. Implemented by
// AudioCapturerWin; driven by AudioCapturerWrapper on its own thread, where the capturer lives
// from creation to destruction.

#ifndef BASE_AUDIO_AUDIO_CAPTURER_H
#define BASE_AUDIO_AUDIO_CAPTURER_H

#include "proto/desktop.pb.h"

#include <QObject>

#include <functional>
#include <memory>

namespace base {

class AudioCapturer : public QObject
{
    Q_OBJECT

public:
    // Receives each captured packet with its ownership, on the capturer's thread.
    using PacketCapturedCallback =
        std::function<void(std::unique_ptr<proto::desktop::AudioPacket> packet)>;

    explicit AudioCapturer(QObject* parent = nullptr) : QObject(parent) {}
    ~AudioCapturer() override = default;

    // False when capture could not start; the capturer then stays idle.
    virtual bool start(const PacketCapturedCallback& callback) = 0;

private:
    Q_DISABLE_COPY_MOVE(AudioCapturer)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_CAPTURER_H
