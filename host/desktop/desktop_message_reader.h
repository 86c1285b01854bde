// Reads the messages a desktop client sends: it parses each ClientToHost once, checks it at
// entry (input, clipboard, task manager, power control and update only in a desktop manage
// session; extension payloads that parse; a preferred size within bounds) and hands what it
// found to a DesktopMessageSink. Whatever fails a check is logged and goes no further.
//
// Threading: a part of its session; every call runs on the session's thread.

#ifndef HOST_DESKTOP_DESKTOP_MESSAGE_READER_H
#define HOST_DESKTOP_DESKTOP_MESSAGE_READER_H

#include "host/desktop/desktop_extensions.h"
#include "proto/desktop.pb.h"
#include "proto/system_info.pb.h"
#include "proto/task_manager.pb.h"

#include <QByteArray>
#include <QSize>

#include <cstdint>
#include <string>

namespace host {

// What a desktop session does with the client's messages once they passed the reader's checks.
class DesktopMessageSink
{
public:
    virtual ~DesktopMessageSink() = default;

    // Input and clipboard (desktop manage only).
    virtual void onMouseEvent(const proto::desktop::MouseEvent& event) = 0;
    virtual void onKeyEvent(const proto::desktop::KeyEvent& event) = 0;
    virtual void onTouchEvent(const proto::desktop::TouchEvent& event) = 0;
    virtual void onTextEvent(const proto::desktop::TextEvent& event) = 0;
    virtual void onClipboardEvent(const proto::desktop::ClipboardEvent& event) = 0;
    // The client's configuration, as sent.
    virtual void onConfig(const proto::desktop::Config& config) = 0;

    // Extensions.
    virtual void onTaskManagerRequest(const proto::task_manager::ClientToHost& request) = 0;
    virtual void onSelectScreen(const proto::desktop::Screen& screen) = 0;
    virtual void onPreferredSize(const QSize& size) = 0;
    virtual void onVideoPause(bool paused) = 0;
    virtual void onAudioPause(bool paused) = 0;
    virtual void onPowerControl(proto::desktop::PowerControl::Action action) = 0;
    virtual void onRemoteUpdate() = 0;
    // A request that does not parse is answered all the same, with what the parse left.
    virtual void onSystemInfoRequest(const proto::system_info::SystemInfoRequest& request) = 0;
    virtual void onVideoRecording(bool started) = 0;
};

class DesktopMessageReader
{
public:
    // The names of the extensions (desktop_extensions.h).
    static constexpr const char* kSelectScreenExtension = desktopExtensionName(DesktopExtension::SELECT_SCREEN);
    static constexpr const char* kPreferredSizeExtension = desktopExtensionName(DesktopExtension::PREFERRED_SIZE);
    static constexpr const char* kVideoPauseExtension = desktopExtensionName(DesktopExtension::VIDEO_PAUSE);
    static constexpr const char* kAudioPauseExtension = desktopExtensionName(DesktopExtension::AUDIO_PAUSE);
    static constexpr const char* kPowerControlExtension = desktopExtensionName(DesktopExtension::POWER_CONTROL);
    static constexpr const char* kRemoteUpdateExtension = desktopExtensionName(DesktopExtension::REMOTE_UPDATE);
    static constexpr const char* kSystemInfoExtension = desktopExtensionName(DesktopExtension::SYSTEM_INFO);
    static constexpr const char* kVideoRecordingExtension = desktopExtensionName(DesktopExtension::VIDEO_RECORDING);
    static constexpr const char* kTaskManagerExtension = desktopExtensionName(DesktopExtension::TASK_MANAGER);
    static constexpr const char* kScreenTypeExtension = desktopExtensionName(DesktopExtension::SCREEN_TYPE);

    // The largest side a client may ask frames to be scaled to.
    static constexpr uint32_t kMaxPreferredSide = 32767;

    // |manage| tells a desktop manage session from a view session.
    DesktopMessageReader(bool manage, DesktopMessageSink* sink);

    // One message as it came from the network.
    void read(const QByteArray& buffer);

    void readExtension(const proto::desktop::Extension& extension);
    void readPreferredSize(const std::string& data);

private:
    // Input and clipboard reach the sink in a desktop manage session only; |refusal| is logged
    // in a view session.
    template <typename Event>
    void readInput(const char* refusal, const Event& event,
                   void (DesktopMessageSink::*handler)(const Event&));
    void readVideoPause(const std::string& data);
    void readPowerControl(const std::string& data);
    void readVideoRecording(const std::string& data);

    const bool manage_;
    DesktopMessageSink* const sink_;
    proto::desktop::ClientToHost message_;

    DesktopMessageReader(const DesktopMessageReader&) = delete;
    DesktopMessageReader& operator=(const DesktopMessageReader&) = delete;
};

} // namespace host

#endif // HOST_DESKTOP_DESKTOP_MESSAGE_READER_H
