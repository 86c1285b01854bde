#include "base/sys/pulse_audio.h"

#include "base/logging.h"

#include <pulse/pulseaudio.h>

#include <pthread.h>
#include <sched.h>

namespace base::sys {

namespace {

std::string errorText(pa_context* context)
{
    return pa_strerror(pa_context_errno(context));
}

// Waits, with the lock held, until |op| has completed or the connection has gone.
bool waitForOperation(pa_threaded_mainloop* mainloop, pa_operation* op)
{
    if (!op)
        return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(mainloop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

// Waits, with the lock held, until |stream| is ready or has failed.
bool waitForStream(pa_threaded_mainloop* mainloop, pa_stream* stream)
{
    for (;;)
    {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(state))
            return false;
        pa_threaded_mainloop_wait(mainloop);
    }
}

void signalMainloop(pa_threaded_mainloop* mainloop)
{
    pa_threaded_mainloop_signal(mainloop, 0);
}

struct SinkQuery
{
    pa_threaded_mainloop* mainloop;
    std::optional<AudioSinkInfo> info;
};

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    SinkQuery* query = static_cast<SinkQuery*>(userdata);
    if (eol == 0 && info)
    {
        AudioSinkInfo result;
        result.name = info->name ? info->name : "";
        result.monitor_source_name = info->monitor_source_name ? info->monitor_source_name : "";
        result.sampling_rate = static_cast<int>(info->sample_spec.rate);
        result.channels = info->sample_spec.channels;
        result.volume = pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume));
        result.muted = info->mute != 0;
        result.volume_in_monitor = (info->flags & PA_SINK_HW_VOLUME_CTRL) == 0;
        query->info = std::move(result);
    }
    signalMainloop(query->mainloop);
}

struct ServerQuery
{
    pa_threaded_mainloop* mainloop;
    std::optional<std::string> default_sink;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    ServerQuery* query = static_cast<ServerQuery*>(userdata);
    if (info && info->default_sink_name)
        query->default_sink = info->default_sink_name;
    signalMainloop(query->mainloop);
}

void onStreamState(pa_stream*, void* userdata)
{
    signalMainloop(static_cast<pa_threaded_mainloop*>(userdata));
}

void onOperationDone(pa_stream*, int, void* userdata)
{
    signalMainloop(static_cast<pa_threaded_mainloop*>(userdata));
}

} // namespace

//--------------------------------------------------------------------------------------------------
// PulseAudio

PulseAudio::~PulseAudio()
{
    if (mainloop_)
        pa_threaded_mainloop_stop(mainloop_);
    if (context_)
    {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (mainloop_)
        pa_threaded_mainloop_free(mainloop_);
}

// static
std::unique_ptr<PulseAudio> PulseAudio::connect(const char* client_name)
{
    std::unique_ptr<PulseAudio> audio(new PulseAudio());

    audio->mainloop_ = pa_threaded_mainloop_new();
    if (!audio->mainloop_)
    {
        LOG(ERROR) << "pa_threaded_mainloop_new failed";
        return nullptr;
    }

    audio->context_ = pa_context_new(pa_threaded_mainloop_get_api(audio->mainloop_), client_name);
    if (!audio->context_)
    {
        LOG(ERROR) << "pa_context_new failed";
        return nullptr;
    }

    pa_context_set_state_callback(
        audio->context_,
        [](pa_context*, void* userdata) { signalMainloop(static_cast<pa_threaded_mainloop*>(userdata)); },
        audio->mainloop_);

    // No autospawn: a server that is not running means there is no sound here.
    if (pa_context_connect(audio->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    {
        LOG(ERROR) << "pa_context_connect failed:" << errorText(audio->context_);
        return nullptr;
    }

    if (pa_threaded_mainloop_start(audio->mainloop_) < 0)
    {
        LOG(ERROR) << "pa_threaded_mainloop_start failed";
        return nullptr;
    }

    bool ready = false;
    {
        PulseLock lock(audio.get());
        for (;;)
        {
            const pa_context_state_t state = pa_context_get_state(audio->context_);
            if (state == PA_CONTEXT_READY)
            {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
            {
                LOG(ERROR) << "pa_context_connect failed:" << errorText(audio->context_);
                break;
            }
            pa_threaded_mainloop_wait(audio->mainloop_);
        }
    }
    // Destroying the connection stops the event thread, which needs the lock released.
    if (!ready)
        return nullptr;
    return audio;
}

std::optional<AudioSinkInfo> PulseAudio::defaultSink()
{
    PulseLock lock(this);

    ServerQuery server{mainloop_, std::nullopt};
    if (!waitForOperation(mainloop_, pa_context_get_server_info(context_, onServerInfo, &server)))
    {
        LOG(ERROR) << "pa_context_get_server_info failed:" << errorText(context_);
        return std::nullopt;
    }
    if (!server.default_sink || server.default_sink->empty())
    {
        LOG(ERROR) << "The sound server has no default output device";
        return std::nullopt;
    }

    SinkQuery sink{mainloop_, std::nullopt};
    if (!waitForOperation(mainloop_, pa_context_get_sink_info_by_name(
                                         context_, server.default_sink->c_str(), onSinkInfo, &sink)) ||
        !sink.info)
    {
        LOG(ERROR) << "pa_context_get_sink_info_by_name failed:" << errorText(context_);
        return std::nullopt;
    }

    default_sink_name_ = sink.info->name;
    return sink.info;
}

bool PulseAudio::subscribe(EventCallback callback)
{
    PulseLock lock(this);
    event_callback_ = std::move(callback);
    if (!event_callback_)
        return true;

    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* context, pa_subscription_event_type_t type, uint32_t, void* userdata) {
            PulseAudio* self = static_cast<PulseAudio*>(userdata);
            const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SINK)
            {
                if (self->event_callback_)
                    self->event_callback_(Event::SINK_CHANGED);
                return;
            }
            if (facility != PA_SUBSCRIPTION_EVENT_SERVER)
                return;

            // The server changed something; only a new default output device matters.
            pa_operation* op = pa_context_get_server_info(
                context,
                [](pa_context*, const pa_server_info* info, void* userdata) {
                    PulseAudio* self = static_cast<PulseAudio*>(userdata);
                    if (!info || !info->default_sink_name)
                        return;
                    if (self->default_sink_name_ == info->default_sink_name)
                        return;
                    self->default_sink_name_ = info->default_sink_name;
                    if (self->event_callback_)
                        self->event_callback_(Event::DEFAULT_SINK_CHANGED);
                },
                self);
            if (op)
                pa_operation_unref(op);
        },
        this);

    const pa_subscription_mask_t mask =
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK);
    pa_operation* op = pa_context_subscribe(
        context_, mask,
        [](pa_context*, int, void* userdata) { signalMainloop(static_cast<pa_threaded_mainloop*>(userdata)); },
        mainloop_);
    if (!waitForOperation(mainloop_, op))
    {
        LOG(ERROR) << "pa_context_subscribe failed:" << errorText(context_);
        return false;
    }
    return true;
}

bool PulseAudio::isConnected()
{
    PulseLock lock(this);
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

std::string PulseAudio::lastErrorText()
{
    PulseLock lock(this);
    return errorText(context_);
}

//--------------------------------------------------------------------------------------------------
// PulseLock

PulseLock::PulseLock(PulseAudio* audio)
    : mainloop_(audio ? audio->mainloop() : nullptr)
{
    if (mainloop_)
        pa_threaded_mainloop_lock(mainloop_);
}

PulseLock::~PulseLock()
{
    if (mainloop_)
        pa_threaded_mainloop_unlock(mainloop_);
}

//--------------------------------------------------------------------------------------------------
// AudioCaptureStream

AudioCaptureStream::~AudioCaptureStream()
{
    if (!stream_)
        return;
    PulseLock lock(audio_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

// static
std::unique_ptr<AudioCaptureStream> AudioCaptureStream::open(PulseAudio* audio,
                                                             const std::string& source,
                                                             int sampling_rate, int channels,
                                                             size_t fragment_bytes)
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(sampling_rate);
    spec.channels = static_cast<uint8_t>(channels);
    if (!pa_sample_spec_valid(&spec))
    {
        LOG(ERROR) << "pa_sample_spec_valid failed for" << sampling_rate << "Hz and" << channels
                   << "channels";
        return nullptr;
    }

    std::unique_ptr<AudioCaptureStream> result(new AudioCaptureStream());
    result->audio_ = audio;

    PulseLock lock(audio);
    result->stream_ = pa_stream_new(audio->context(), "Loopback", &spec, nullptr);
    if (!result->stream_)
    {
        LOG(ERROR) << "pa_stream_new failed:" << errorText(audio->context());
        return nullptr;
    }
    pa_stream_set_state_callback(result->stream_, onStreamState, audio->mainloop());

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(fragment_bytes);

    if (pa_stream_connect_record(result->stream_, source.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0 ||
        !waitForStream(audio->mainloop(), result->stream_))
    {
        LOG(ERROR) << "pa_stream_connect_record failed:" << errorText(audio->context());
        return nullptr;
    }
    return result;
}

bool AudioCaptureStream::read(const FragmentCallback& sink)
{
    PulseLock lock(audio_);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY)
        return false;

    for (;;)
    {
        const size_t readable = pa_stream_readable_size(stream_);
        if (readable == static_cast<size_t>(-1))
            return false;
        if (readable == 0)
            return true;

        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0)
            return false;
        if (bytes == 0)
            return true;

        sink(data, bytes);

        if (pa_stream_drop(stream_) < 0)
            return false;
    }
}

//--------------------------------------------------------------------------------------------------
// AudioRenderStream

AudioRenderStream::~AudioRenderStream()
{
    if (!stream_)
        return;
    PulseLock lock(audio_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

// static
std::unique_ptr<AudioRenderStream> AudioRenderStream::open(PulseAudio* audio, int sampling_rate,
                                                           int channels, size_t target_bytes,
                                                           PullCallback pull,
                                                           FailureCallback failure)
{
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<uint32_t>(sampling_rate);
    spec.channels = static_cast<uint8_t>(channels);
    if (!pa_sample_spec_valid(&spec))
    {
        LOG(ERROR) << "pa_sample_spec_valid failed for" << sampling_rate << "Hz and" << channels
                   << "channels";
        return nullptr;
    }

    std::unique_ptr<AudioRenderStream> result(new AudioRenderStream());
    result->audio_ = audio;
    result->pull_ = std::move(pull);
    result->failure_ = std::move(failure);

    PulseLock lock(audio);
    result->stream_ = pa_stream_new(audio->context(), "Playback", &spec, nullptr);
    if (!result->stream_)
    {
        LOG(ERROR) << "pa_stream_new failed:" << errorText(audio->context());
        return nullptr;
    }

    AudioRenderStream* self = result.get();
    pa_stream_set_state_callback(
        result->stream_,
        [](pa_stream* stream, void* userdata) {
            AudioRenderStream* self = static_cast<AudioRenderStream*>(userdata);
            if (pa_stream_get_state(stream) == PA_STREAM_FAILED && !self->failed_)
            {
                self->failed_ = true;
                if (self->failure_)
                    self->failure_();
            }
            signalMainloop(self->audio_->mainloop());
        },
        self);

    pa_stream_set_write_callback(
        result->stream_,
        [](pa_stream* stream, size_t requested, void* userdata) {
            AudioRenderStream* self = static_cast<AudioRenderStream*>(userdata);
            if (!self->priority_raised_)
            {
                self->priority_raised_ = true;
                if (!raiseThreadPriorityForAudio())
                    LOG(ERROR) << "Failed to enable MMCSS on this thread";
            }
            while (requested > 0)
            {
                void* data = nullptr;
                size_t bytes = requested;
                if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data || bytes == 0)
                    return;
                self->pull_(static_cast<uint8_t*>(data), bytes);
                if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                    return;
                requested -= std::min(requested, bytes);
            }
        },
        self);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(target_bytes);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);

    const pa_stream_flags_t flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(result->stream_, nullptr, &attr, flags, nullptr, nullptr) < 0 ||
        !waitForStream(audio->mainloop(), result->stream_))
    {
        LOG(ERROR) << "pa_stream_connect_playback failed:" << errorText(audio->context());
        return nullptr;
    }
    return result;
}

bool AudioRenderStream::start()
{
    return cork(false);
}

bool AudioRenderStream::stop()
{
    return cork(true);
}

bool AudioRenderStream::cork(bool corked)
{
    PulseLock lock(audio_);
    if (failed_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
        return false;
    if (!waitForOperation(audio_->mainloop(),
                          pa_stream_cork(stream_, corked ? 1 : 0, onOperationDone,
                                         audio_->mainloop())))
    {
        LOG(ERROR) << "pa_stream_cork failed:" << errorText(audio_->context());
        return false;
    }
    return true;
}

bool raiseThreadPriorityForAudio()
{
    // The lowest real-time priority is enough to stay ahead of ordinary threads.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

} // namespace base::sys
