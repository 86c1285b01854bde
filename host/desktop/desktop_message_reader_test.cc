// The desktop message reader alone: what reaches the session from the bytes a client sends,
// in a manage and in a view session.

#include "host/desktop/desktop_message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// Notes each call as one word (with its value where it has one).
class RecordingSink final : public DesktopMessageSink
{
public:
    std::vector<std::string> calls;

    void onMouseEvent(const proto::desktop::MouseEvent&) final { calls.push_back("mouse"); }
    void onKeyEvent(const proto::desktop::KeyEvent&) final { calls.push_back("key"); }
    void onTouchEvent(const proto::desktop::TouchEvent&) final { calls.push_back("touch"); }
    void onTextEvent(const proto::desktop::TextEvent&) final { calls.push_back("text"); }
    void onClipboardEvent(const proto::desktop::ClipboardEvent&) final
    {
        calls.push_back("clipboard");
    }
    void onConfig(const proto::desktop::Config&) final { calls.push_back("config"); }
    void onTaskManagerRequest(const proto::task_manager::ClientToHost&) final
    {
        calls.push_back("task_manager");
    }
    void onSelectScreen(const proto::desktop::Screen& screen) final
    {
        calls.push_back("screen " + std::to_string(screen.id()));
    }
    void onPreferredSize(const QSize& size) final
    {
        calls.push_back("size " + std::to_string(size.width()) + "x" +
                        std::to_string(size.height()));
    }
    void onVideoPause(bool paused) final { calls.push_back(paused ? "video off" : "video on"); }
    void onAudioPause(bool paused) final { calls.push_back(paused ? "audio off" : "audio on"); }
    void onPowerControl(proto::desktop::PowerControl::Action action) final
    {
        calls.push_back("power " + std::to_string(int(action)));
    }
    void onRemoteUpdate() final { calls.push_back("update"); }
    void onSystemInfoRequest(const proto::system_info::SystemInfoRequest&) final
    {
        calls.push_back("system_info");
    }
    void onVideoRecording(bool started) final
    {
        calls.push_back(started ? "recording started" : "recording stopped");
    }
};

QByteArray extensionMessage(const char* name, const std::string& data)
{
    proto::desktop::ClientToHost message;
    message.mutable_extension()->set_name(name);
    message.mutable_extension()->set_data(data);
    return QByteArray::fromStdString(message.SerializeAsString());
}

QByteArray sizeMessage(int width, int height)
{
    proto::desktop::Size size;
    size.set_width(width);
    size.set_height(height);
    return extensionMessage(DesktopMessageReader::kPreferredSizeExtension,
                            size.SerializeAsString());
}

TEST(DesktopMessageReaderTest, ChecksEachMessageOnceBeforeTheSessionSeesIt)
{
    proto::desktop::ClientToHost mouse;
    mouse.mutable_mouse_event()->set_x(5);
    proto::desktop::ClientToHost key;
    key.mutable_key_event()->set_usb_keycode(4);
    proto::desktop::ClientToHost clipboard;
    clipboard.mutable_clipboard_event()->set_mime_type("text/plain");
    proto::desktop::ClientToHost config;
    config.mutable_config()->set_video_encoding(proto::desktop::VIDEO_ENCODING_ZSTD);
    proto::desktop::Screen screen;
    screen.set_id(7);
    proto::desktop::Pause pause;
    pause.set_enable(true);
    proto::desktop::PowerControl power;
    power.set_action(proto::desktop::PowerControl::ACTION_LOCK);
    proto::desktop::VideoRecording recording;
    recording.set_action(proto::desktop::VideoRecording::ACTION_STOPPED);
    proto::desktop::VideoRecording unknown_recording;
    unknown_recording.set_action(static_cast<proto::desktop::VideoRecording::Action>(77));
    const std::string garbage("\xff\xff\xff", 3);
    const auto bytes = [](const proto::desktop::ClientToHost& m) {
        return QByteArray::fromStdString(m.SerializeAsString());
    };

    struct Case
    {
        const char* name;
        QByteArray message;
        std::vector<std::string> manage;
        std::vector<std::string> view;
    } cases[] = {
        { "bytes that do not parse", QByteArray(garbage.data(), 3), {}, {} },
        { "an empty message", QByteArray(), {}, {} },
        { "mouse input", bytes(mouse), { "mouse" }, {} },
        { "key input", bytes(key), { "key" }, {} },
        { "clipboard", bytes(clipboard), { "clipboard" }, {} },
        { "configuration", bytes(config), { "config" }, { "config" } },
        { "screen choice", extensionMessage(DesktopMessageReader::kSelectScreenExtension,
                                            screen.SerializeAsString()),
          { "screen 7" }, { "screen 7" } },
        { "screen choice that does not parse",
          extensionMessage(DesktopMessageReader::kSelectScreenExtension, garbage), {}, {} },
        { "preferred size", sizeMessage(1280, 720), { "size 1280x720" }, { "size 1280x720" } },
        { "largest preferred size", sizeMessage(32767, 1), { "size 32767x1" }, { "size 32767x1" } },
        { "preferred size too wide", sizeMessage(32768, 1), {}, {} },
        { "negative preferred size", sizeMessage(-1, 10), {}, {} },
        { "video pause", extensionMessage(DesktopMessageReader::kVideoPauseExtension,
                                          pause.SerializeAsString()),
          { "video off" }, { "video off" } },
        { "audio pause", extensionMessage(DesktopMessageReader::kAudioPauseExtension,
                                          pause.SerializeAsString()),
          { "audio off" }, { "audio off" } },
        { "power control", extensionMessage(DesktopMessageReader::kPowerControlExtension,
                                            power.SerializeAsString()),
          { "power " + std::to_string(int(proto::desktop::PowerControl::ACTION_LOCK)) }, {} },
        { "remote update", extensionMessage(DesktopMessageReader::kRemoteUpdateExtension, ""),
          { "update" }, {} },
        { "task manager", extensionMessage(DesktopMessageReader::kTaskManagerExtension, ""),
          { "task_manager" }, {} },
        { "system information, even from a request that does not parse",
          extensionMessage(DesktopMessageReader::kSystemInfoExtension, garbage),
          { "system_info" }, { "system_info" } },
        { "recording notice", extensionMessage(DesktopMessageReader::kVideoRecordingExtension,
                                               recording.SerializeAsString()),
          { "recording stopped" }, { "recording stopped" } },
        { "recording notice of an unknown action",
          extensionMessage(DesktopMessageReader::kVideoRecordingExtension,
                           unknown_recording.SerializeAsString()),
          {}, {} },
        { "unknown extension", extensionMessage("no_such_extension", ""), {}, {} },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingSink manage_sink;
        DesktopMessageReader manage(true, &manage_sink);
        manage.read(c.message);
        EXPECT_EQ(manage_sink.calls, c.manage);

        RecordingSink view_sink;
        DesktopMessageReader view(false, &view_sink);
        view.read(c.message);
        EXPECT_EQ(view_sink.calls, c.view);
    }
}

} // namespace
} // namespace host
