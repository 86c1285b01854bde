#include "base/sys/service_dispatcher.h"

#include "base/logging.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/local_service_manager.h"
#include "base/sys/power_event_monitor.h"
#include "base/sys/sessions.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base::sys {

namespace {

enum class Mode { EMULATED, SYSTEMD };

constexpr int kSessionPollMs = 2000;

// Where the service is in its life, as its status reports tell. Requests are delivered only
// to a running service: those that arrive while it starts are held until it reports running
// (its start handler has run by then), and a service that reports stopping gets no new stop.
enum class Phase { STARTING, RUNNING, STOPPING };

struct Dispatcher
{
    std::mutex lock;
    bool active = false;
    Phase phase = Phase::STARTING;
    Mode mode = Mode::EMULATED;
    QString name;
    QString control_path;
    QByteArray notify_socket;
    ServiceControlHandler handler;
    bool registered = false;
    bool stopped = false;
    bool main_returned = false;
    int wake_pipe[2] = { -1, -1 };
};

Dispatcher& dispatcher()
{
    static Dispatcher instance;
    return instance;
}

// SIGTERM arrives on any thread; the handler only writes to this pipe.
std::atomic<int> g_signal_fd{ -1 };

void onTerminateSignal(int)
{
    const int saved_errno = errno;
    const int fd = g_signal_fd.load();
    if (fd >= 0)
    {
        const char byte = 'T';
        [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
    }
    errno = saved_errno;
}

void wake(Dispatcher& d)
{
    const char byte = 'W';
    [[maybe_unused]] ssize_t ignored = write(d.wake_pipe[1], &byte, 1);
}

void drain(int fd)
{
    char buffer[64];
    while (read(fd, buffer, sizeof(buffer)) > 0)
    {
    }
}

bool sendNotify(const QByteArray& socket_name, const QByteArray& text)
{
    if (socket_name.isEmpty() || text.isEmpty())
        return false;
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (socket_name.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return false;
    std::memcpy(address.sun_path, socket_name.constData(), static_cast<size_t>(socket_name.size()));
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_name.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';  // An abstract socket name.
    else
        length += 1;

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = sendto(fd, text.constData(), static_cast<size_t>(text.size()), MSG_NOSIGNAL,
                                reinterpret_cast<sockaddr*>(&address), length);
    close(fd);
    return sent == text.size();
}

int listenOn(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // Short whatever the depth of the sys root.
    const LocalSocketAddress local_address(path);
    sockaddr_un address;
    socklen_t address_length = 0;
    if (!local_address.fill(&address, &address_length))
    {
        LOG(ERROR) << "Unusable service control socket address:" << local_address.errorString();
        errno = ENAMETOOLONG;
        return -1;
    }

    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    unlink(encoded.constData());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0 || listen(fd, 8) != 0)
    {
        close(fd);
        return -1;
    }
    // Only the service's own user (root for real services) may send controls.
    chmod(encoded.constData(), 0600);
    return fd;
}

Phase currentPhase()
{
    Dispatcher& d = dispatcher();
    std::lock_guard guard(d.lock);
    return d.phase;
}

uint32_t callHandler(uint32_t control, uint32_t event_type, uint32_t session_id)
{
    Dispatcher& d = dispatcher();
    ServiceControlHandler handler;
    {
        std::lock_guard guard(d.lock);
        if (!d.registered)
            return SERVICE_ERROR_CANNOT_ACCEPT_CTRL;
        handler = d.handler;
    }
    return handler(control, event_type, session_id);
}

void serveConnection(int listen_fd)
{
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    timeval timeout{ 5, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    LocalServiceManager::ControlRequest request{};
    ssize_t got;
    do
    {
        got = recv(fd, &request, sizeof(request), 0);
    } while (got < 0 && errno == EINTR);

    if (got == sizeof(request))
    {
        const LocalServiceManager::ControlReply reply{
            callHandler(request.control, request.event_type, request.session_id) };
        [[maybe_unused]] ssize_t ignored = send(fd, &reply, sizeof(reply), MSG_NOSIGNAL);
    }
    close(fd);
}

QStringList startArguments(Mode mode)
{
    QStringList args;
    if (mode == Mode::EMULATED)
    {
        const QJsonDocument document =
            QJsonDocument::fromJson(qgetenv("KELTO_SVC_ARGS"));
        for (const QJsonValue& value : document.array())
            args.append(value.toString());
    }
    else
    {
        args = qEnvironmentVariable("KELTO_START_ARGS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    return args;
}

} // namespace

QByteArray systemdNotifyText(const ServiceStatus& status)
{
    switch (status.state)
    {
        case SERVICE_STATE_RUNNING:
            return QByteArrayLiteral("READY=1\nSTATUS=Running");
        case SERVICE_STATE_START_PENDING:
            return QByteArrayLiteral("STATUS=Starting");
        case SERVICE_STATE_STOP_PENDING:
            return QByteArrayLiteral("STOPPING=1\nSTATUS=Stopping");
        case SERVICE_STATE_STOPPED:
            return QByteArrayLiteral("STATUS=Stopped");
        default:
            return QByteArray();
    }
}

uint32_t runServiceDispatcher(const QString& name, ServiceMainFunction service_main)
{
    if (name.isEmpty() || qEnvironmentVariable("KELTO_SVC_NAME") != name)
        return SERVICE_ERROR_FAILED_CONTROLLER_CONNECT;

    Dispatcher& d = dispatcher();
    Mode mode;
    QString control_path = qEnvironmentVariable("KELTO_SVC_CONTROL");
    const QByteArray notify_socket = qgetenv("NOTIFY_SOCKET");
    if (!control_path.isEmpty())
        mode = Mode::EMULATED;
    else if (!notify_socket.isEmpty())
        mode = Mode::SYSTEMD;
    else
        return SERVICE_ERROR_FAILED_CONTROLLER_CONNECT;

    {
        std::lock_guard guard(d.lock);
        if (d.active)
            return SERVICE_ERROR_ALREADY_RUNNING;
        d.active = true;
        d.mode = mode;
        d.name = name;
        d.control_path = control_path;
        d.notify_socket = notify_socket;
        d.handler = nullptr;
        d.registered = false;
        d.stopped = false;
        d.main_returned = false;
        d.phase = Phase::STARTING;
        if (pipe2(d.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            d.active = false;
            return SERVICE_ERROR_GEN_FAILURE;
        }
    }

    const QStringList args = QStringList{ name } + startArguments(mode);
    // Children of the service (agents) must not take themselves for the service.
    for (const char* variable : { "KELTO_SVC_NAME", "KELTO_SVC_CONTROL", "KELTO_SVC_ARGS",
                                  "KELTO_START_ARGS", "NOTIFY_SOCKET" })
    {
        qunsetenv(variable);
    }

    int event_fd = -1;
    int signal_pipe[2] = { -1, -1 };
    struct sigaction old_action;
    if (mode == Mode::EMULATED)
    {
        event_fd = listenOn(control_path);
        if (event_fd < 0)
        {
            const int error = errno;
            LOG(ERROR) << "Unable to listen on service control socket" << control_path << ":"
                       << errnoString(error);
        }
    }
    else if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        event_fd = signal_pipe[0];
        g_signal_fd.store(signal_pipe[1]);
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = onTerminateSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &old_action);
    }

    if (event_fd < 0)
    {
        std::lock_guard guard(d.lock);
        close(d.wake_pipe[0]);
        close(d.wake_pipe[1]);
        d.active = false;
        return SERVICE_ERROR_GEN_FAILURE;
    }

    std::thread main_thread([&d, args, service_main = std::move(service_main)]() {
        service_main(args);
        std::lock_guard guard(d.lock);
        d.main_returned = true;
        wake(d);
    });

    // Under systemd nobody sends session changes: logind's sessions are compared every few
    // seconds and their differences delivered as session-change controls. The first list is
    // taken now, so changes made while the service starts are delivered once it runs.
    std::unique_ptr<Sessions> sessions;
    QList<SessionRecord> last_sessions;
    std::unique_ptr<PowerEventMonitor> power_monitor;
    if (mode == Mode::SYSTEMD)
    {
        if (Sessions::isLogindRunning())
        {
            sessions = Sessions::create();
            last_sessions = sessions->enumerate();
        }
        power_monitor = PowerEventMonitor::start();
    }

    bool stop_held = false;
    std::vector<uint32_t> power_events_held;

    for (;;)
    {
        Phase phase;
        {
            std::lock_guard guard(d.lock);
            if (d.stopped || (d.main_returned && !d.registered))
                break;
            phase = d.phase;
        }

        if (phase == Phase::RUNNING)
        {
            // What arrived while the service started, in arrival order of its kind.
            for (uint32_t event : std::exchange(power_events_held, {}))
                callHandler(SERVICE_CONTROL_POWEREVENT, event, 0);
            if (std::exchange(stop_held, false))
            {
                callHandler(SERVICE_CONTROL_STOP, 0, 0);
                continue;
            }
        }

        pollfd fds[3] = { { d.wake_pipe[0], POLLIN, 0 }, { event_fd, POLLIN, 0 },
                          { power_monitor ? power_monitor->fd() : -1, POLLIN, 0 } };
        // A control request waits in the socket's queue until the service runs.
        if (mode == Mode::EMULATED && phase == Phase::STARTING)
            fds[1].fd = -1;
        const bool poll_sessions = sessions && phase == Phase::RUNNING;
        const int ready = poll(fds, 3, poll_sessions ? kSessionPollMs : -1);
        if (ready == 0 && poll_sessions)
        {
            const QList<SessionRecord> now = sessions->enumerate();
            for (const SessionChange& change : sessionChanges(last_sessions, now))
                callHandler(SERVICE_CONTROL_SESSIONCHANGE, change.event, change.session_id);
            last_sessions = now;
            continue;
        }
        if (ready < 0)
        {
            const int error = errno;
            if (error == EINTR)
                continue;
            LOG(ERROR) << "poll failed in the service dispatcher:" << errnoString(error);
            break;
        }
        if (fds[0].revents)
            drain(d.wake_pipe[0]);
        if (fds[2].revents)
        {
            for (uint32_t event : power_monitor->readEvents())
            {
                const Phase now = currentPhase();
                if (now == Phase::RUNNING)
                    callHandler(SERVICE_CONTROL_POWEREVENT, event, 0);
                else if (now == Phase::STARTING)
                    power_events_held.push_back(event);
            }
            if (power_monitor->hasEnded())
                power_monitor.reset();
        }
        if (fds[1].revents & POLLIN)
        {
            if (mode == Mode::EMULATED)
            {
                serveConnection(event_fd);
            }
            else
            {
                drain(event_fd);
                switch (currentPhase())
                {
                    case Phase::STARTING:
                        stop_held = true;
                        break;
                    case Phase::RUNNING:
                        callHandler(SERVICE_CONTROL_STOP, 0, 0);
                        break;
                    case Phase::STOPPING:
                        // Already stopping: a repeated signal starts no second stop.
                        break;
                }
            }
        }
    }

    power_monitor.reset();
    main_thread.join();

    if (mode == Mode::EMULATED)
    {
        close(event_fd);
        unlink(QFile::encodeName(control_path).constData());
    }
    else
    {
        sigaction(SIGTERM, &old_action, nullptr);
        g_signal_fd.store(-1);
        close(signal_pipe[0]);
        close(signal_pipe[1]);
    }

    std::lock_guard guard(d.lock);
    close(d.wake_pipe[0]);
    close(d.wake_pipe[1]);
    d.wake_pipe[0] = d.wake_pipe[1] = -1;
    d.active = false;
    d.registered = false;
    d.handler = nullptr;
    return ERROR_CODE_SUCCESS;
}

bool registerServiceControlHandler(const QString& name, ServiceControlHandler handler)
{
    Dispatcher& d = dispatcher();
    std::lock_guard guard(d.lock);
    if (!d.active || d.name != name || !handler)
        return false;
    d.handler = std::move(handler);
    d.registered = true;
    return true;
}

bool setServiceStatus(const ServiceStatus& status)
{
    Dispatcher& d = dispatcher();
    std::lock_guard guard(d.lock);
    if (!d.active || !d.registered)
        return false;

    bool delivered;
    if (d.mode == Mode::EMULATED)
    {
        ServiceStatus copy = status;
        copy.pid = getpid();
        delivered = LocalServiceManager::writeStatus(d.name, copy);
    }
    else
    {
        delivered = sendNotify(d.notify_socket, systemdNotifyText(status));
    }

    if (status.state == SERVICE_STATE_RUNNING && d.phase == Phase::STARTING)
    {
        d.phase = Phase::RUNNING;
        wake(d);
    }
    else if (status.state == SERVICE_STATE_STOP_PENDING || status.state == SERVICE_STATE_STOPPED)
    {
        d.phase = Phase::STOPPING;
    }

    if (status.state == SERVICE_STATE_STOPPED)
    {
        d.stopped = true;
        wake(d);
    }
    return delivered;
}

} // namespace base::sys
