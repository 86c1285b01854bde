#include "host/desktop_link/desktop_session_manager.h"

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_server.h"
#include "base/logging.h"
#include "base/sequence_checker.h"
#include "base/win/session_info.h"
#include "host/capture_fps.h"
#include "host/desktop_link/desktop_session_fake.h"
#include "host/desktop_link/desktop_session_ipc.h"
#include "host/desktop_link/desktop_session_process.h"

#include <QMetaEnum>

#include <atomic>

namespace host {

namespace {

constexpr int kAttachTimeoutMs = 60000;

std::atomic<int> default_attach_timeout_ms { kAttachTimeoutMs };

const char* stateToString(DesktopSessionManager::State state)
{
    return QMetaEnum::fromType<DesktopSessionManager::State>().valueToKey(
        static_cast<int>(state));
}

} // namespace

DesktopSessionManager::DesktopSessionManager(QObject* parent)
    : QObject(parent),
      attach_timer_(new QTimer(this)),
      attach_timeout_ms_(default_attach_timeout_ms.load())
{
    LOG(INFO) << "Ctor";
    DesktopSession::registerMetaTypes();

    attach_timer_->setSingleShot(true);
    connect(attach_timer_, &QTimer::timeout, this, [this]()
    {
        LOG(ERROR) << "Session attach timeout (sid" << session_id_ << "timeout" << 1 << "min)";
        // An agent that was started and never linked is a failed start like one that ended.
        if (state_ == State::STARTING)
            onAgentStartFailed();
        else
            onErrorOccurred();
    });

    host::setScreenCaptureFps(defaultCaptureFps());
}

DesktopSessionManager::~DesktopSessionManager()
{
    LOG(INFO) << "Dtor";
    setState(FROM_HERE, State::STOPPING);
    dettachSession(FROM_HERE);
    session_process_.reset();
}

// static
void DesktopSessionManager::setDefaultAttachTimeoutForTesting(int milliseconds)
{
    default_attach_timeout_ms = milliseconds > 0 ? milliseconds : kAttachTimeoutMs;
}

int64_t DesktopSessionManager::agentPid() const
{
    return session_process_ ? session_process_->pid() : -1;
}

void DesktopSessionManager::attachSession(const base::SourceLocation& location,
                                          base::SessionId session_id)
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ == State::ATTACHED)
    {
        LOG(INFO) << "Already attached. Session ID:" << session_id << "(from" << location << ")";
        return;
    }

    LOG(INFO) << "Attach session with ID:" << session_id << "current state:"
              << stateToString(state_) << "(from" << location << ")";
    session_id_ = session_id;

    // After a detach the minute counts from the detach; after a failed start (which stops the
    // timer) and from STOPPED it counts from now.
    if (!attach_timer_->isActive())
        startAttachTimer();

    setState(FROM_HERE, State::STARTING);

    // Until the agent links, the stand-in tells desktop clients that the picture is
    // unavailable rather than leaving them without an answer.
    if (!session_)
    {
        session_ = new DesktopSessionFake(this);
        startDesktopSession();
    }

    LOG(INFO) << "Starting desktop session";
    LOG(INFO) << QByteArray(53, '#').constData();

    base::SessionInfo session_info(session_id);
    if (!session_info.isValid())
    {
        LOG(ERROR) << "Unable to get session info (sid" << session_id << ")";
        return;
    }

    LOG(INFO) << "# Session info (sid=" << session_id
              << "username=" << session_info.userName()
              << "connect_state=" << session_info.connectState()
              << "win_station=" << session_info.winStationName()
              << "domain=" << session_info.domain()
              << "locked=" << session_info.isUserLocked() << ")";

    const QString channel_id = base::IpcServer::createUniqueId();
    LOG(INFO) << "Starting IPC server for desktop session (channel_id" << channel_id << ")";

    delete ipc_server_.data();
    ipc_server_ = new base::IpcServer(this);
    connect(ipc_server_, &base::IpcServer::sig_newConnection,
            this, &DesktopSessionManager::onNewIpcConnection);
    connect(ipc_server_, &base::IpcServer::sig_errorOccurred,
            this, &DesktopSessionManager::onErrorOccurred);

    if (!ipc_server_->start(channel_id))
    {
        LOG(ERROR) << "Failed to start IPC server (channel_id" << channel_id << ")";
        onErrorOccurred();
        return;
    }

    std::unique_ptr<DesktopSessionProcess> process =
        DesktopSessionProcess::create(session_id, channel_id);
    if (!process)
    {
        LOG(ERROR) << "Failed to create session process (sid" << session_id
                   << "channel_id" << channel_id << ")";
        onAgentStartFailed();
        return;
    }

    session_process_ = std::move(process);
    LOG(INFO) << "Desktop session process created and stored (sid" << session_id
              << "channel_id" << channel_id << ")";

    // An agent that ends before it links is seen at once, not at the attach time-out.
    const int64_t pid = session_process_->pid();
    session_process_->setFinishedHandler([this, pid]()
    {
        QMetaObject::invokeMethod(this, [this, pid]() { onAgentProcessEnded(pid); },
                                  Qt::QueuedConnection);
    });
}

void DesktopSessionManager::dettachSession(const base::SourceLocation& location)
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ == State::STOPPED || state_ == State::DETACHED)
    {
        LOG(INFO) << "Session already stopped or dettached (" << stateToString(state_) << ")";
        return;
    }

    LOG(INFO) << "Dettach session (sid" << session_id_ << "state" << stateToString(state_)
              << "from" << location << ")";

    if (state_ != State::STOPPING)
        setState(FROM_HERE, State::DETACHED);

    attach_timer_->stop();

    if (session_)
    {
        session_->disconnect(this);
        session_->deleteLater();
        session_ = nullptr;
    }

    if (session_process_)
    {
        LOG(INFO) << "Cleaning up desktop session process (sid" << session_id_ << ")";
        session_process_.reset();
    }

    LOG(INFO) << "Session process is detached (sid" << session_id_ << ")";

    if (state_ != State::STOPPING)
    {
        startAttachTimer();
        session_ = new DesktopSessionFake(this);
        startDesktopSession();
    }
}

void DesktopSessionManager::control(proto::internal::DesktopControl::Action action)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_)
        session_->control(action);
}

void DesktopSessionManager::configure(const host::DesktopSession::Config& config)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.paused)
        session_->configure(config);
}

void DesktopSessionManager::selectScreen(const proto::desktop::Screen& screen)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.paused)
        session_->selectScreen(screen);
}

void DesktopSessionManager::captureScreen()
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.paused)
        session_->captureScreen();
}

void DesktopSessionManager::setScreenCaptureFps(int fps)
{
    DCHECK_ON_OWN_THREAD(this);
    host::setScreenCaptureFps(fps);
    if (session_)
        session_->setScreenCaptureFps(fps);
}

void DesktopSessionManager::injectKeyEvent(const proto::desktop::KeyEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.keyboard_lock && !holds_.paused)
        session_->injectKeyEvent(event);
}

void DesktopSessionManager::injectTextEvent(const proto::desktop::TextEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.keyboard_lock && !holds_.paused)
        session_->injectTextEvent(event);
}

void DesktopSessionManager::injectMouseEvent(const proto::desktop::MouseEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.mouse_lock && !holds_.paused)
        session_->injectMouseEvent(event);
}

void DesktopSessionManager::injectTouchEvent(const proto::desktop::TouchEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.mouse_lock && !holds_.paused)
        session_->injectTouchEvent(event);
}

void DesktopSessionManager::injectClipboardEvent(const proto::desktop::ClipboardEvent& event)
{
    DCHECK_ON_OWN_THREAD(this);
    if (session_ && !holds_.paused)
        session_->injectClipboardEvent(event);
}

void DesktopSessionManager::onNewIpcConnection()
{
    DCHECK_ON_OWN_THREAD(this);
    LOG(INFO) << "Session process successfully connected (sid" << session_id_ << ")";

    if (!ipc_server_)
    {
        LOG(ERROR) << "No IPC server instance!";
        return;
    }
    if (!ipc_server_->hasPendingConnections())
    {
        LOG(ERROR) << "No pending connections in IPC server";
        return;
    }

    std::unique_ptr<base::IpcChannel> channel = ipc_server_->nextPendingConnection();

    // Anyone in the session could reach the socket; only the agent started here may attach.
    // Another peer is dropped and the server keeps waiting for the agent.
    if (!session_process_ || channel->peerPid() != session_process_->pid())
    {
        LOG(ERROR) << "Connection from an unexpected process refused (pid" << channel->peerPid()
                   << "sid" << session_id_ << ")";
        return;
    }

    attach_timer_->stop();
    ipc_server_->deleteLater();
    ipc_server_ = nullptr;

    if (session_)
    {
        session_->disconnect(this);
        session_->deleteLater();
    }
    session_ = new DesktopSessionIpc(channel.release(), this);

    setState(FROM_HERE, State::ATTACHED);
    startDesktopSession();
}

void DesktopSessionManager::onAgentProcessEnded(int64_t pid)
{
    // Once linked, the link's close reports the end; an agent replaced or dropped since is
    // nobody's concern.
    if (state_ != State::STARTING || !session_process_ || session_process_->pid() != pid)
        return;
    LOG(ERROR) << "Desktop agent ended before it linked (sid" << session_id_ << "pid" << pid
               << "exit code" << session_process_->exitCode() << ")";
    onAgentStartFailed();
}

void DesktopSessionManager::onAgentStartFailed()
{
    if (state_ != State::STARTING)
        return;
    // As a detach: a hung agent is ended and the stand-in answers the desktop clients. The user
    // session decides whether and when another agent starts, so no time-out runs meanwhile.
    dettachSession(FROM_HERE);
    attach_timer_->stop();
    Q_EMIT sig_desktopSessionStartFailed();
}

void DesktopSessionManager::onErrorOccurred()
{
    DCHECK_ON_OWN_THREAD(this);
    if (state_ == State::STOPPED || state_ == State::STOPPING)
    {
        LOG(INFO) << "Error skipped (state" << stateToString(state_) << ")";
        return;
    }

    setState(FROM_HERE, State::STOPPING);
    dettachSession(FROM_HERE);
    setState(FROM_HERE, State::STOPPED);
}

void DesktopSessionManager::startDesktopSession()
{
    DesktopSession* session = session_.data();

    connect(session, &DesktopSession::sig_desktopSessionStarted,
            this, &DesktopSessionManager::sig_desktopSessionStarted);
    connect(session, &DesktopSession::sig_desktopSessionStopped,
            this, &DesktopSessionManager::sig_desktopSessionStopped);
    connect(session, &DesktopSession::sig_screenCaptured,
            this, &DesktopSessionManager::sig_screenCaptured);
    connect(session, &DesktopSession::sig_screenCaptureError,
            this, &DesktopSessionManager::sig_screenCaptureError);
    connect(session, &DesktopSession::sig_audioCaptured,
            this, &DesktopSessionManager::sig_audioCaptured);
    connect(session, &DesktopSession::sig_cursorPositionChanged,
            this, &DesktopSessionManager::sig_cursorPositionChanged);
    connect(session, &DesktopSession::sig_screenListChanged,
            this, &DesktopSessionManager::sig_screenListChanged);
    connect(session, &DesktopSession::sig_screenTypeChanged,
            this, &DesktopSessionManager::sig_screenTypeChanged);
    connect(session, &DesktopSession::sig_clipboardEvent,
            this, &DesktopSessionManager::sig_clipboardEvent);

    session->setScreenCaptureFps(host::screenCaptureFps());
    session->start();
}

void DesktopSessionManager::setState(const base::SourceLocation& location, State state)
{
    LOG(INFO) << "State changed from" << stateToString(state_) << "to" << stateToString(state)
              << "(from" << location << ")";
    state_ = state;
}

void DesktopSessionManager::startAttachTimer()
{
    attach_timer_->start(attach_timeout_ms_);
}

// static
int DesktopSessionManager::defaultCaptureFps()
{
    return host::defaultCaptureFps();
}

// static
int DesktopSessionManager::maxCaptureFps()
{
    return host::maxCaptureFps();
}

} // namespace host
