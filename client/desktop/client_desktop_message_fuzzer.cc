// Feeds arbitrary bytes to the desktop session as messages from the host: nothing a host sends
// may crash the client or make it allocate beyond the checked frame sizes.

#include "client/session_state.h"
#include "client/testing/client_desktop_peer.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;

    static std::unique_ptr<client::ClientDesktop> desktop = [] {
        client::Config config;
        config.address_or_id = "127.0.0.1";
        auto client = std::make_unique<client::ClientDesktop>();
        client->setSessionState(std::make_shared<client::SessionState>(config));
        client::ClientDesktopTestPeer::startSession(client.get());
        proto::desktop::Config desktop_config = client::defaultDesktopManageConfig();
        desktop_config.set_flags(0x1FF);
        client->setDesktopConfig(desktop_config);
        return client;
    }();

    // Frames of every allowed size (up to 16384 × 16384, 1 GiB) are the client's contract and
    // checked by its unit tests; beyond this fuzzer's memory limit they only stop the run.
    proto::desktop::HostToClient message;
    if (message.ParseFromArray(data, int(size)) && message.video_packet().has_format())
    {
        const proto::desktop::Rect& rect = message.video_packet().format().video_rect();
        if (int64_t(rect.width()) * int64_t(rect.height()) > 4096 * 4096)
            return 0;
    }

    client::ClientDesktopTestPeer::receiveBytes(
        desktop.get(), QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
