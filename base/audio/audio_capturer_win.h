// Records what the default output device plays (the monitor of the sound server's default
// sink) as 16-bit PCM at the device's own rate and channel count, drops long silence, applies
// mute and volume, follows changes of the default device and hands every packet to the
// callback. Lives on AudioCapturerWrapper's thread: the capture timer, the server calls and
// the callback all run there.

#ifndef BASE_AUDIO_AUDIO_CAPTURER_WIN_H
#define BASE_AUDIO_AUDIO_CAPTURER_WIN_H

#include "base/audio/audio_capturer.h"
#include "base/audio/audio_volume_filter_win.h"
#include "base/sequence_checker.h"

#include <QTimer>

#include <atomic>
#include <memory>
#include <string>

namespace base {

namespace sys {
class AudioCaptureStream;
class PulseAudio;
} // namespace sys

class DefaultAudioDeviceChangeDetector;

class AudioCapturerWin : public AudioCapturer
{
    Q_OBJECT

public:
    explicit AudioCapturerWin(QObject* parent = nullptr);
    ~AudioCapturerWin() override;

    bool start(const PacketCapturedCallback& callback) override;

    // Capture interval for a device period in 100 ns units: the period rounded up to whole
    // milliseconds, at least 30 ms.
    static int64_t captureIntervalMs(int64_t device_period);

private:
    bool initialize();
    void deinitialize();
    void doCapture();

    PacketCapturedCallback callback_;
    int sampling_rate_ = 0;
    int channels_ = 0;
    QTimer* capture_timer_;
    int64_t capture_interval_ms_ = 0;
    AudioVolumeFilterWin volume_filter_;
    std::shared_ptr<AudioEndpointVolume> endpoint_volume_;
    // Set on the audio thread when an output device's properties change.
    std::shared_ptr<std::atomic<bool>> endpoint_volume_stale_;
    std::unique_ptr<sys::PulseAudio> audio_;
    std::unique_ptr<DefaultAudioDeviceChangeDetector> device_change_detector_;
    std::unique_ptr<sys::AudioCaptureStream> capture_stream_;
    // The stream failed in the last pass; the next pass starts over.
    bool stream_failed_ = false;
    // Only suppresses repeated log lines.
    std::string last_capture_error_;
    // Reused for every packet so that dropped packets cost no allocation.
    std::string capture_buffer_;

    SequenceChecker sequence_checker_;

    Q_DISABLE_COPY_MOVE(AudioCapturerWin)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_CAPTURER_WIN_H
