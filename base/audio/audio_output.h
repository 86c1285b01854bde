// Plays 48000 Hz stereo 16-bit PCM on the default output device, pulling it through a callback
// whenever the device wants more. Used by AudioPlayer; create() builds the platform's output.
// The pull callback runs on the output's own audio thread.

#ifndef BASE_AUDIO_AUDIO_OUTPUT_H
#define BASE_AUDIO_AUDIO_OUTPUT_H

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace base {

class AudioOutput : public QObject
{
    Q_OBJECT

public:
    // Writes at most |bytes| bytes at |destination| and returns how many it wrote; 0 when it
    // has nothing.
    using NeedMoreDataCB = std::function<uint64_t(uint8_t* destination, uint64_t bytes)>;

    ~AudioOutput() override = default;

    // Null when no output can be made.
    static std::unique_ptr<AudioOutput> create(const NeedMoreDataCB& callback);

    virtual bool start() = 0;
    virtual bool stop() = 0;

protected:
    explicit AudioOutput(const NeedMoreDataCB& callback) : need_more_data_cb_(callback) {}

    NeedMoreDataCB need_more_data_cb_;

private:
    Q_DISABLE_COPY_MOVE(AudioOutput)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_OUTPUT_H
