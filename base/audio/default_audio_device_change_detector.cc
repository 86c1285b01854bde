#include "base/audio/default_audio_device_change_detector.h"

#include "base/sys/pulse_audio.h"

namespace base {

DefaultAudioDeviceChangeDetector::DefaultAudioDeviceChangeDetector(
    sys::PulseAudio* audio, std::function<void()> on_device_changed)
    : audio_(audio),
      on_device_changed_(std::move(on_device_changed))
{
    registered_ = audio_->subscribe([this](sys::PulseAudio::Event event) {
        if (event == sys::PulseAudio::Event::DEFAULT_SINK_CHANGED)
        {
            std::lock_guard lock(mutex_);
            changed_ = true;
        }
        else if (on_device_changed_)
        {
            on_device_changed_();
        }
    });
}

DefaultAudioDeviceChangeDetector::~DefaultAudioDeviceChangeDetector()
{
    audio_->subscribe(nullptr);
}

bool DefaultAudioDeviceChangeDetector::getAndReset()
{
    std::lock_guard lock(mutex_);
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

} // namespace base
