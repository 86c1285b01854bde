// The output over the sound server: a playback stream of 48000 Hz stereo 16-bit to the default
// output device, fed in 10 ms chunks from the pull callback on the server's audio thread. A
// failed stream (device lost, server restarted) is re-created once on the current default
// device. start/stop and destruction belong to the owner's thread.

#ifndef BASE_AUDIO_AUDIO_OUTPUT_WIN_H
#define BASE_AUDIO_AUDIO_OUTPUT_WIN_H

#include "base/audio/audio_output.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace base {

namespace sys {
class AudioRenderStream;
class PulseAudio;
} // namespace sys

class AudioOutputWin : public AudioOutput
{
    Q_OBJECT

public:
    // One 10 ms chunk: 480 frames of 4 bytes.
    static constexpr size_t kChunkBytes = 1920;

    explicit AudioOutputWin(const NeedMoreDataCB& callback);
    ~AudioOutputWin() override;

    bool start() override;
    bool stop() override;

    // Fills |bytes| bytes at |destination| from the pull callback in whole chunks; what the
    // callback leaves unfilled becomes silence. Runs on the audio thread.
    void onDataCallback(uint8_t* destination, size_t bytes);

private:
    bool init();
    void releaseObjects();
    void onStreamFailed();
    void restart();

    // Guards the stream objects against a restart running beside start/stop.
    std::recursive_mutex lock_;
    bool initialized_ = false;
    bool playing_ = false;
    std::atomic<bool> restarting_ { false };
    std::atomic<bool> shutting_down_ { false };
    std::mutex restart_thread_lock_;
    std::unique_ptr<sys::PulseAudio> audio_;
    std::unique_ptr<sys::AudioRenderStream> stream_;
    // The stream's failure arrives on the audio thread, which cannot tear its own connection
    // down; the restart runs here.
    std::thread restart_thread_;

    Q_DISABLE_COPY_MOVE(AudioOutputWin)
};

} // namespace base

#endif // BASE_AUDIO_AUDIO_OUTPUT_WIN_H
