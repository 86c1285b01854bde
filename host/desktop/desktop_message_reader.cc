#include "host/desktop/desktop_message_reader.h"

#include "base/logging.h"

namespace host {

DesktopMessageReader::DesktopMessageReader(bool manage, DesktopMessageSink* sink)
    : manage_(manage),
      sink_(sink)
{
    // Nothing
}

template <typename Event>
void DesktopMessageReader::readInput(const char* refusal, const Event& event,
                                     void (DesktopMessageSink::*handler)(const Event&))
{
    if (!manage_)
    {
        LOG(ERROR) << refusal;
        return;
    }
    (sink_->*handler)(event);
}

void DesktopMessageReader::read(const QByteArray& buffer)
{
    message_.Clear();
    if (!message_.ParseFromArray(buffer.constData(), int(buffer.size())))
    {
        LOG(ERROR) << "Invalid message from client";
        return;
    }

    if (message_.has_mouse_event())
    {
        readInput("Mouse event for non-desktop-manage session", message_.mouse_event(),
                  &DesktopMessageSink::onMouseEvent);
    }
    else if (message_.has_key_event())
    {
        readInput("Key event for non-desktop-manage session", message_.key_event(),
                  &DesktopMessageSink::onKeyEvent);
    }
    else if (message_.has_touch_event())
    {
        readInput("Touch event for non-desktop-manage session", message_.touch_event(),
                  &DesktopMessageSink::onTouchEvent);
    }
    else if (message_.has_text_event())
    {
        readInput("Text event for non-desktop-manage session", message_.text_event(),
                  &DesktopMessageSink::onTextEvent);
    }
    else if (message_.has_clipboard_event())
    {
        readInput("Clipboard event for non-desktop-manage session", message_.clipboard_event(),
                  &DesktopMessageSink::onClipboardEvent);
    }
    else if (message_.has_extension())
    {
        readExtension(message_.extension());
    }
    else if (message_.has_config())
    {
        sink_->onConfig(message_.config());
    }
    else
    {
        LOG(ERROR) << "Unhandled message from client";
    }
}

void DesktopMessageReader::readExtension(const proto::desktop::Extension& extension)
{
    const std::string& name = extension.name();

    if (name == kTaskManagerExtension)
    {
        if (!manage_)
        {
            LOG(ERROR) << "Task manager is only accessible from a desktop manage session";
            return;
        }
        proto::task_manager::ClientToHost request;
        if (!request.ParseFromString(extension.data()))
        {
            LOG(ERROR) << "Unable to parse task manager extension data";
            return;
        }
        sink_->onTaskManagerRequest(request);
    }
    else if (name == kSelectScreenExtension)
    {
        LOG(INFO) << "Select screen request";
        proto::desktop::Screen screen;
        if (!screen.ParseFromString(extension.data()))
        {
            LOG(ERROR) << "Unable to parse select screen extension data";
            return;
        }
        sink_->onSelectScreen(screen);
    }
    else if (name == kPreferredSizeExtension)
    {
        readPreferredSize(extension.data());
    }
    else if (name == kVideoPauseExtension)
    {
        readVideoPause(extension.data());
    }
    else if (name == kAudioPauseExtension)
    {
        proto::desktop::Pause pause;
        if (!pause.ParseFromString(extension.data()))
        {
            LOG(ERROR) << "Unable to parse pause extension data";
            return;
        }
        sink_->onAudioPause(pause.enable());
    }
    else if (name == kPowerControlExtension)
    {
        readPowerControl(extension.data());
    }
    else if (name == kRemoteUpdateExtension)
    {
        LOG(INFO) << "Remote update requested";
        if (!manage_)
        {
            LOG(ERROR) << "Update can only be launched from a desktop manage session";
            return;
        }
        sink_->onRemoteUpdate();
    }
    else if (name == kSystemInfoExtension)
    {
        proto::system_info::SystemInfoRequest request;
        if (!extension.data().empty() && !request.ParseFromString(extension.data()))
            LOG(ERROR) << "Unable to parse system info request";
        sink_->onSystemInfoRequest(request);
    }
    else if (name == kVideoRecordingExtension)
    {
        readVideoRecording(extension.data());
    }
    else
    {
        LOG(ERROR) << "Unknown extension:" << name;
    }
}

void DesktopMessageReader::readPreferredSize(const std::string& data)
{
    proto::desktop::Size size;
    if (!size.ParseFromString(data))
    {
        LOG(ERROR) << "Unable to parse preferred size extension data";
        return;
    }

    const QSize preferred(size.width(), size.height());
    if (static_cast<uint32_t>(size.width()) > kMaxPreferredSide ||
        static_cast<uint32_t>(size.height()) > kMaxPreferredSide)
    {
        LOG(ERROR) << "Invalid preferred size:" << preferred;
        return;
    }

    LOG(INFO) << "Preferred size changed:" << preferred;
    sink_->onPreferredSize(preferred);
}

void DesktopMessageReader::readVideoPause(const std::string& data)
{
    proto::desktop::Pause pause;
    if (!pause.ParseFromString(data))
    {
        LOG(ERROR) << "Unable to parse video pause extension data";
        return;
    }
    sink_->onVideoPause(pause.enable());
}

void DesktopMessageReader::readPowerControl(const std::string& data)
{
    if (!manage_)
    {
        LOG(ERROR) << "Power management is only accessible from a desktop manage session";
        return;
    }

    proto::desktop::PowerControl power_control;
    if (!power_control.ParseFromString(data))
    {
        LOG(ERROR) << "Unable to parse power control extension data";
        return;
    }
    sink_->onPowerControl(power_control.action());
}

void DesktopMessageReader::readVideoRecording(const std::string& data)
{
    proto::desktop::VideoRecording video_recording;
    if (!video_recording.ParseFromString(data))
    {
        LOG(ERROR) << "Unable to parse video recording extension data";
        return;
    }

    switch (video_recording.action())
    {
        case proto::desktop::VideoRecording::ACTION_STARTED:
            sink_->onVideoRecording(true);
            return;
        case proto::desktop::VideoRecording::ACTION_STOPPED:
            sink_->onVideoRecording(false);
            return;
        default:
        {
            const std::string& name =
                proto::desktop::VideoRecording::Action_Name(video_recording.action());
            LOG(ERROR) << "Unknown video recording action:"
                       << (name.empty() ? std::string("proto::desktop::VideoRecording::Action(UNKNOWN)")
                                        : name);
            return;
        }
    }
}

} // namespace host
