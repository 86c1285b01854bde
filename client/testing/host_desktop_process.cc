// The real host server with its desktop client sessions, run as its own process on its own X
// display by the desktop window's end-to-end test against a real host. The capture and input
// injection that the desktop agent does on a real host are done here in-process with the same
// X11 capturer and injector, and a test X client on the display records what is typed into it.
//
// Command line: --user U --password P [--limit seconds] [--confirm] [--nobody] [--reject-after ms]
// (--nobody: nobody is logged on at the console; --reject-after: an unanswered request is
// declined after that many milliseconds instead of a minute).
// Standard output, one line each, flushed:
//   PORT <port>     the host server listens on 127.0.0.1;
//   REQUEST <id>    with --confirm: client session <id> waits for a person's answer;
//   CONNECTED <id>  client session <id> was accepted;
//   CONFIG          a desktop session got the client's configuration, capture starts;
//   TYPED <text>    the text typed into the test X client so far, after every change.
// Standard input takes what a person at the host does, one line each: "DECLINE <id>" answers a
// request with no, "DISCONNECT <id>" ends a client session as the notifier does.
// It ends when standard input closes or after its time limit (default 120 s).

#include "base/asio_event_dispatcher.h"
#include "base/crypto/scoped_crypto_initializer.h"
#include "base/desktop/frame_simple.h"
#include "base/desktop/screen_capturer_wrapper.h"
#include "base/peer/user_list.h"
#include "base/sys/emulated_sessions.h"
#include "base/sys/identity.h"
#include "base/sys/scoped_sys_root.h"
#include "base/sys/x11_test_window.h"
#include "base/testing/free_ports.h"
#include "host/desktop/client_session_desktop.h"
#include "host/agent/input_injector_x11.h"
#include "host/server/server.h"
#include "host/system_settings.h"
#include "host/user_session/unconfirmed_client_session.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Captures the display for the configured desktop sessions and injects their input; lives on
// the main thread, the sessions on theirs.
class AgentStandIn final : public QObject
{
public:
    AgentStandIn()
    {
        capture_timer_.setInterval(20);
        connect(&capture_timer_, &QTimer::timeout, this, [this] { capture(); });
    }

    void attach(host::ClientSessionDesktop* session)
    {
        QPointer<host::ClientSessionDesktop> guard(session);
        connect(session, &host::ClientSession::sig_clientSessionConfigured, this, [this, guard] {
            if (!sessions_.contains(guard))
                sessions_.append(guard);
            say("CONFIG");
            // Every newly configured session starts from a whole picture.
            capturer_.reset();
            capture_timer_.start();
        });
        // The session emits on its own thread; the event is copied and injected here.
        connect(session, &host::ClientSessionDesktop::sig_injectKeyEvent, session,
                [this](const proto::desktop::KeyEvent& event) {
                    QMetaObject::invokeMethod(this, [this, event] { injector_.injectKeyEvent(event); });
                }, Qt::DirectConnection);
        connect(session, &host::ClientSessionDesktop::sig_injectMouseEvent, session,
                [this](const proto::desktop::MouseEvent& event) {
                    QMetaObject::invokeMethod(this, [this, event] { injector_.injectMouseEvent(event); });
                }, Qt::DirectConnection);
    }

private:
    void capture()
    {
        if (!capturer_)
            capturer_ = std::make_unique<base::ScreenCapturerWrapper>(
                base::ScreenCapturer::Type::LINUX_X11);
        const base::Frame* frame = nullptr;
        const base::MouseCursor* cursor = nullptr;
        if (capturer_->captureFrame(&frame, &cursor) != 0 || !frame ||
            frame->constUpdatedRegion().isEmpty())
            return;

        // The sessions share one unchanging copy, as the agent's frames are.
        std::shared_ptr<base::FrameSimple> copy = base::FrameSimple::create(frame->size());
        copy->copyPixelsFrom(*frame, QPoint(0, 0), QRect(QPoint(0, 0), frame->size()));
        copy->copyFrameInfoFrom(*frame);
        *copy->updatedRegion() = frame->constUpdatedRegion();
        std::shared_ptr<const base::Frame> shared = copy;

        sessions_.removeAll(nullptr);
        for (const QPointer<host::ClientSessionDesktop>& session : std::as_const(sessions_))
        {
            QMetaObject::invokeMethod(session.data(), [session, shared] {
                if (session)
                    session->encodeScreen(shared, nullptr);
            });
        }
    }

    QTimer capture_timer_;
    std::unique_ptr<base::ScreenCapturerWrapper> capturer_;
    host::InputInjectorX11 injector_;
    QList<QPointer<host::ClientSessionDesktop>> sessions_;
};

AgentStandIn* g_agent = nullptr;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setEventDispatcher(new base::AsioEventDispatcher());
    QCoreApplication application(argc, argv);
    base::ScopedCryptoInitializer crypto_initializer;
    if (!crypto_initializer.isSucceeded())
        return 1;

    QCommandLineParser parser;
    parser.addOptions({ { "user", "User name.", "name" },
                        { "password", "Password.", "password" },
                        { "limit", "Time limit in seconds.", "seconds", "120" },
                        { "confirm", "A person at the host confirms each connection." },
                        { "nobody", "Nobody is logged on at the console." },
                        { "reject-after", "An unanswered request is declined after this time.", "ms" } });
    parser.process(application);

    // The host's machine-wide files and settings live in temporary folders.
    base::sys::ScopedSysRoot sys_root;
    QTemporaryDir settings_dir;
    if (!sys_root.isValid() || !settings_dir.isValid())
        return 1;
    host::SystemSettings::setDefaultFolderForTesting(settings_dir.path());
    // This display is the machine's console session, with a logged-on user unless --nobody.
    base::sys::EmulatedSessions sessions;
    const QString session_user = parser.isSet("nobody") ? QString()
        : base::sys::isElevated()                     ? QStringLiteral("nobody")
                                                      : base::sys::userNameOf(base::sys::effectiveUserId());
    if (sessions.add(session_user, qEnvironmentVariable("DISPLAY"), false) ==
        base::sys::kInvalidSessionId)
        return 1;
    const uint16_t port = base::testing::freeListenPorts();
    {
        host::SystemSettings settings;
        settings.setTcpPort(port);
        base::UserList users;
        base::User user = base::User::create(parser.value("user"), parser.value("password"));
        user.sessions = proto::peer::SESSION_TYPE_DESKTOP_MANAGE | proto::peer::SESSION_TYPE_DESKTOP_VIEW;
        user.flags = base::User::FLAG_ENABLED;
        users.add(user);
        settings.setUserList(users);
        settings.setOneTimePasswordExpire(std::chrono::milliseconds(0));
        settings.setConnectConfirmationEnabled(parser.isSet("confirm"));
        if (!settings.save())
            return 1;
    }

    std::unique_ptr<base::sys::X11TestWindow> window = base::sys::X11TestWindow::create(QSize(300, 300));
    if (!window)
        return 1;
    QString typed;
    QTimer pump_timer;
    pump_timer.setInterval(10);
    QObject::connect(&pump_timer, &QTimer::timeout, &application, [&] {
        window->pump();
        if (window->typedText() != typed)
        {
            typed = window->typedText();
            say(QByteArray("TYPED ") + typed.toUtf8());
        }
    });
    pump_timer.start();

    AgentStandIn agent;
    g_agent = &agent;
    auto creator = [](base::TcpChannel* channel) -> host::ClientSession* {
        auto* session = new host::ClientSessionDesktop(channel);
        g_agent->attach(session);
        return session;
    };
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, creator);
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW, creator);

    if (parser.isSet("reject-after"))
        host::UnconfirmedClientSession::setRejectTimeoutForTesting(
            std::chrono::milliseconds(parser.value("reject-after").toInt()));

    auto server = std::make_unique<host::Server>();
    server->setListenInterfaceForTesting(QStringLiteral("127.0.0.1"));
    server->start();
    if (server->listeningPort() == 0)
        return 1;
    QObject::connect(server.get(), &host::Server::sig_connectConfirmationRequest, &application,
                     [](const proto::internal::ConnectConfirmationRequest& request) {
                         say(QByteArray("REQUEST ") + QByteArray::number(request.id()));
                     });
    QObject::connect(server.get(), &host::Server::sig_clientConnected, &application,
                     [](uint32_t id) { say(QByteArray("CONNECTED ") + QByteArray::number(id)); });
    say(QByteArray("PORT ") + QByteArray::number(server->listeningPort()));

    // The parent closes our standard input to end us; a time limit bounds a lost parent.
    QSocketNotifier stdin_notifier(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray input;
    QObject::connect(&stdin_notifier, &QSocketNotifier::activated, &application, [&]() {
        char buffer[256];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (size <= 0)
        {
            application.quit();
            return;
        }
        input.append(buffer, size);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n'))
        {
            const QList<QByteArray> words = input.left(end).trimmed().split(' ');
            input.remove(0, end + 1);
            const uint32_t id = words.value(1).toUInt();
            if (words.value(0) == "DECLINE")
                server->onConnectConfirmation(id, false);
            else if (words.value(0) == "DISCONNECT")
                server->killClient(id);
        }
    });
    QTimer::singleShot(parser.value("limit").toInt() * 1000, &application, &QCoreApplication::quit);

    const int result = application.exec();
    pump_timer.stop();
    server.reset();
    g_agent = nullptr;
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_MANAGE, {});
    host::ClientSession::setCreator(proto::peer::SESSION_TYPE_DESKTOP_VIEW, {});
    host::SystemSettings::setDefaultFolderForTesting(QString());
    return result;
}
