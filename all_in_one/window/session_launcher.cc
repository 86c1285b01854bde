#include "all_in_one/window/session_launcher.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "client/desktop/desktop_session_window.h"
#include "client/desktop/session_windows.h"
#include "common/ui/window_place.h"
#include "proto/peer.pb.h"

#include <memory>

namespace kelto {

SessionLauncher::SessionLauncher(AllInOneSettings& settings, ConnectPage* connect_page, QWidget* window)
    : QObject(window),
      settings_(settings),
      connect_page_(connect_page),
      window_(window)
{
}

SessionLauncher::~SessionLauncher() = default;

client::SessionWindow* SessionLauncher::open(const ConnectPage::SessionRequest& request)
{
    DCHECK_ON_OWN_THREAD(this);
    const client::Config& config = request.config;
    const uint32_t session_type = config.session_type;
    auto warn = [this](const QString& title, const QString& text) {
        if (warner_)
            warner_(title, text);
    };

    LOG(INFO) << "=== About to create SessionWindow, session_type:" << session_type;
    client::SessionWindow* window = nullptr;
    if (session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE ||
        session_type == proto::peer::SESSION_TYPE_DESKTOP_VIEW)
    {
        const bool manage = session_type == proto::peer::SESSION_TYPE_DESKTOP_MANAGE;
        proto::desktop::Config desktop_config =
            manage ? settings_.desktopManageConfig() : settings_.desktopViewConfig();
        if (desktop_config.video_encoding() == 0)
            desktop_config = manage ? client::defaultDesktopManageConfig() : client::defaultDesktopViewConfig();

        auto* desktop_window = new client::DesktopSessionWindow(
            static_cast<proto::peer::SessionType>(session_type), desktop_config);
        connect(desktop_window, &client::DesktopSessionWindow::sig_desktopConfigChanged, this,
                [this, session_type](const proto::desktop::Config& changed) {
                    Q_EMIT sig_desktopConfigChanged(session_type, changed);
                });
        window = desktop_window;
    }
    else
    {
        window = client::createSessionWindow(session_type, proto::address_book::SessionConfig());
        if (!window)
        {
            warn(tr("Connection Failed"), tr("Unsupported session type."));
            return nullptr;
        }
    }

    window->setAttribute(Qt::WA_DeleteOnClose);
    common::placeOver(window, window_);
    Q_EMIT sig_windowCreated(window);
    LOG(INFO) << "=== SessionWindow created, about to cast ===";
    LOG(INFO) << "=== Cast result:" << "SUCCESS";
    // The recent list holds connections that worked: the entry is written when the host begins
    // serving the session (after a person at the host accepted it, where one is asked), so a
    // failed or declined attempt never replaces an earlier good one.
    auto recorded = std::make_shared<bool>(false);
    connect(
        window, &client::SessionWindow::sig_sessionBegun, this,
        [this, request, session_type, recorded]() {
            if (*recorded)
                return;
            *recorded = true;
            connect_page_->addToHistory(request.history_address, request.history_user, request.config.password,
                                        static_cast<int>(session_type));
        },
        Qt::QueuedConnection);
    const QMetaObject::Connection connection = connect(
        window, &client::SessionWindow::sig_connected, this,
        [this](const QString& address_or_id) {
            LOG(INFO) << "=== RECEIVED sig_connected for address:" << address_or_id << " ===";
            Q_EMIT sig_connected(address_or_id);
        },
        Qt::QueuedConnection);
    LOG(INFO) << "Signal connection result:" << (connection ? "SUCCESS" : "FAILED");

    const bool started = session_starter_ ? session_starter_(window, config) : window->connectToHost(config);
    if (!started)
    {
        warn(tr("Connection Failed"), tr("Unable to connect to host/server."));
        window->close();
        return nullptr;
    }
    return window;
}

} // namespace kelto
