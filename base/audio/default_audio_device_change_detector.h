// Notices when the sound server's default output device changes, so that the audio capturer
// re-initialises on the new device at its next tick. Also passes changes of an output device's
// properties (volume, mute) to its owner. Created and destroyed by the capturer on the capture
// thread; the server's notifications arrive on the audio thread, so the flag is guarded.

#ifndef BASE_AUDIO_DEFAULT_AUDIO_DEVICE_CHANGE_DETECTOR_H
#define BASE_AUDIO_DEFAULT_AUDIO_DEVICE_CHANGE_DETECTOR_H

#include <QtGlobal>

#include <functional>
#include <mutex>

namespace base {

namespace sys {
class PulseAudio;
} // namespace sys

class DefaultAudioDeviceChangeDetector
{
public:
    // |audio| must outlive the detector. |on_device_changed| runs on the audio thread whenever a
    // property of an output device changes; it must only set flags.
    DefaultAudioDeviceChangeDetector(sys::PulseAudio* audio, std::function<void()> on_device_changed);
    ~DefaultAudioDeviceChangeDetector();

    // False when the server refused the subscription; changes then go unnoticed.
    bool isRegistered() const { return registered_; }

    // True once after each change of the default device.
    bool getAndReset();

private:
    sys::PulseAudio* const audio_;
    const std::function<void()> on_device_changed_;
    bool registered_ = false;
    std::mutex mutex_;
    bool changed_ = false;

    Q_DISABLE_COPY_MOVE(DefaultAudioDeviceChangeDetector)
};

} // namespace base

#endif // BASE_AUDIO_DEFAULT_AUDIO_DEVICE_CHANGE_DETECTOR_H
