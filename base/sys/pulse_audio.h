// The sound-server facility of the OS layer over PulseAudio (or pipewire-pulse): the default
// output device with its volume and mute, a record stream on that device's monitor (what the
// computer plays) and a playback stream to the default device. The audio capturer and the
// audio output of base/audio are built on it.
//
// Threading: PulseAudio runs its own event thread (the "audio thread"). Subscription callbacks
// and the playback pull callback run there. Every other method may be called from any one
// thread; each takes the server lock for its duration.

#ifndef BASE_SYS_PULSE_AUDIO_H
#define BASE_SYS_PULSE_AUDIO_H

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace base::sys {

// The default output device as the server describes it.
struct AudioSinkInfo
{
    std::string name;
    std::string monitor_source_name;
    int sampling_rate = 0;
    int channels = 0;
    // Linear scale of the device's average volume; 1.0 is the nominal level, above is boost.
    double volume = 1.0;
    bool muted = false;
    // The device applies its volume in software, so its monitor already carries it.
    bool volume_in_monitor = true;
};

// One connection to the sound server with its event thread.
class PulseAudio
{
public:
    enum class Event
    {
        // The server's default output device is now another one.
        DEFAULT_SINK_CHANGED,
        // Volume, mute or another property of an output device changed.
        SINK_CHANGED,
    };
    // Runs on the audio thread with the server lock held; must not call back into this object.
    using EventCallback = std::function<void(Event event)>;

    ~PulseAudio();

    // Null when no server answers (logged with the server's reason).
    static std::unique_ptr<PulseAudio> connect(const char* client_name);

    // Queries the default output device; nullopt (logged) when the server has none.
    std::optional<AudioSinkInfo> defaultSink();

    // Subscribes to server and output-device changes. |callback| stays installed until this
    // object is destroyed or another callback replaces it; a null callback removes it.
    bool subscribe(EventCallback callback);

    // False once the connection has failed; every stream of it has then failed too.
    bool isConnected();

    pa_threaded_mainloop* mainloop() const { return mainloop_; }
    pa_context* context() const { return context_; }

    // "pa_xxx failed: <server text>" for the last failure of the connection.
    std::string lastErrorText();

private:
    PulseAudio() = default;

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    EventCallback event_callback_;
    std::string default_sink_name_;

    Q_DISABLE_COPY_MOVE(PulseAudio)
};

// Holds the server lock of |audio| for a scope. Not needed inside callbacks.
class PulseLock
{
public:
    explicit PulseLock(PulseAudio* audio);
    ~PulseLock();

private:
    pa_threaded_mainloop* const mainloop_;
    Q_DISABLE_COPY_MOVE(PulseLock)
};

// A record stream of interleaved signed 16-bit little-endian frames from one source.
class AudioCaptureStream
{
public:
    ~AudioCaptureStream();

    // |fragment_bytes| is how much the server collects before it hands data over. Null on
    // failure (logged). |audio| must outlive the stream.
    static std::unique_ptr<AudioCaptureStream> open(PulseAudio* audio, const std::string& source,
                                                    int sampling_rate, int channels,
                                                    size_t fragment_bytes);

    // Hands every fragment the server holds to |sink| in order, then returns. A null |data| is
    // a gap in the recording of |bytes| bytes. False when the stream has failed; the fragments
    // read before the failure have been handed over.
    using FragmentCallback = std::function<void(const void* data, size_t bytes)>;
    bool read(const FragmentCallback& sink);

private:
    AudioCaptureStream() = default;

    PulseAudio* audio_ = nullptr;
    pa_stream* stream_ = nullptr;

    Q_DISABLE_COPY_MOVE(AudioCaptureStream)
};

// A playback stream of interleaved signed 16-bit little-endian frames to the default output
// device. The server pulls data through the pull callback on the audio thread, which the first
// pull raises to real-time priority where the system allows it.
class AudioRenderStream
{
public:
    // Must fill all |bytes| bytes at |destination|.
    using PullCallback = std::function<void(uint8_t* destination, size_t bytes)>;
    // The stream or its connection has failed; runs on the audio thread.
    using FailureCallback = std::function<void()>;

    ~AudioRenderStream();

    // The stream starts corked (silent, not pulling). |target_bytes| is the amount of buffered
    // audio the server aims at. Null on failure (logged), for instance when the server refuses
    // the format.
    static std::unique_ptr<AudioRenderStream> open(PulseAudio* audio, int sampling_rate,
                                                   int channels, size_t target_bytes,
                                                   PullCallback pull, FailureCallback failure);

    // Starts or stops pulling. Both wait for the server's answer.
    bool start();
    bool stop();

private:
    AudioRenderStream() = default;

    bool cork(bool corked);

    PulseAudio* audio_ = nullptr;
    pa_stream* stream_ = nullptr;
    PullCallback pull_;
    FailureCallback failure_;
    bool failed_ = false;
    bool priority_raised_ = false;

    Q_DISABLE_COPY_MOVE(AudioRenderStream)
};

// Raises the calling thread to real-time scheduling where allowed; false when the system
// refuses.
bool raiseThreadPriorityForAudio();

} // namespace base::sys

#endif // BASE_SYS_PULSE_AUDIO_H
