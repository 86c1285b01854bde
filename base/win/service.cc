#include "base/win/service.h"

#include "base/logging.h"
#include "base/sys/paths.h"
#include "base/sys/service_dispatcher.h"
#include "base/sys/sys_root.h"
#include "base/win/com_init_guard.h"
#include "base/win/security_helpers.h"

#include <QCoreApplication>
#include <QThread>

#include <openssl/crypto.h>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace base {

// Runs the registry's control dispatcher and hands every request of the registry to the main
// thread. One per process, made and destroyed by Service::exec on the main thread; the static
// entry points reach it through |self_|.
class ServiceThread final : public QThread
{
public:
    enum class StartupState
    {
        NONE = 0,
        ERROR_OCCURRED = 1,
        SERVICE_MAIN_CALLED = 2,
        MAIN_THREAD_READY = 3,
        RUNNING_AS_CONSOLE = 4,
        RUNNING_AS_SERVICE = 5,
    };

    explicit ServiceThread(Service* service);
    ~ServiceThread() final;

    static ServiceThread* self() { return self_; }

    void setStatus(uint32_t state);
    // Called by exec once the event loop has returned: later requests return at once.
    void setLoopFinished();

    std::mutex startup_lock;
    std::condition_variable startup_condition;
    StartupState startup_state = StartupState::NONE;

protected:
    void run() final;

private:
    static void serviceMain(const QStringList& args);
    static uint32_t controlHandler(uint32_t control, uint32_t event_type, uint32_t session_id);
    void runInMainThread(std::function<void()> function, bool quit);

    static ServiceThread* self_;

    // One request at a time reaches the main thread, whichever thread asks.
    std::mutex call_serial_lock_;
    std::mutex call_lock_;
    std::condition_variable call_condition_;
    bool call_done_ = false;
    bool loop_finished_ = false;

    Service* service_;  // Not owned; outlives this thread.
    std::mutex status_lock_;
    bool handler_registered_ = false;
    bool stop_reported_ = false;
    sys::ServiceStatus status_;
};

ServiceThread* ServiceThread::self_ = nullptr;

ServiceThread::ServiceThread(Service* service)
    : service_(service)
{
    LOG(INFO) << "Ctor";
    CHECK(!self_);
    self_ = this;
}

ServiceThread::~ServiceThread()
{
    LOG(INFO) << "Dtor";
    setStatus(sys::SERVICE_STATE_STOPPED);
    wait();
    self_ = nullptr;
}

void ServiceThread::setLoopFinished()
{
    std::lock_guard guard(call_lock_);
    loop_finished_ = true;
    call_condition_.notify_all();
}

void ServiceThread::run()
{
    try
    {
        const uint32_t error = sys::runServiceDispatcher(service_->name(), &ServiceThread::serviceMain);
        if (error == 0)
            return;

        std::lock_guard guard(startup_lock);
        if (error == sys::SERVICE_ERROR_FAILED_CONTROLLER_CONNECT)
        {
            startup_state = StartupState::RUNNING_AS_CONSOLE;
        }
        else
        {
            LOG(ERROR) << "StartServiceCtrlDispatcherW failed:" << systemErrorString(error);
            startup_state = StartupState::ERROR_OCCURRED;
        }
        startup_condition.notify_all();
    }
    catch (const std::exception& e)
    {
        LOG(ERROR) << "Exception in ServiceThread::run(): " << e.what();
    }
    catch (...)
    {
        LOG(ERROR) << "Unknown exception in ServiceThread::run()";
    }
}

// static
void ServiceThread::serviceMain(const QStringList& args)
{
    ServiceThread* self = self_;
    if (!self)
        return;

    bool level_set = false;
    const int32_t level = serviceLogLevelFromArgs(args, &level_set);

    LogConfig config;
    config.min_log_level = level;
    // An emulated system keeps everything below its root, the service's log files included.
    config.log_dir = sys::isEmulated() ? sys::sysRootPath(QStringLiteral("log/kelto_service"))
                                       : sys::privateTempPath() + QStringLiteral("/kelto_service");
    config.destinations = LogConfig::DESTINATION_FILE | LogConfig::DESTINATION_STDERR;
    startLogging(config);

    if (!level_set)
        LOG(INFO) << "No --log-level parameter specified, using default INFO level";
    LOG(INFO) << "Service logging initialized with level:" << level;
    LOG(INFO) << "Service log directory:" << config.log_dir;

    {
        std::unique_lock lock(self->startup_lock);
        self->startup_state = StartupState::SERVICE_MAIN_CALLED;
        self->startup_condition.notify_all();
        self->startup_condition.wait(lock, [self]() {
            return self->startup_state == StartupState::MAIN_THREAD_READY;
        });
        self->startup_state = StartupState::RUNNING_AS_SERVICE;
    }

    if (!sys::registerServiceControlHandler(self->service_->name(), &ServiceThread::controlHandler))
    {
        LOG(ERROR) << "RegisterServiceCtrlHandlerExW failed:" << "no dispatcher runs for the service"
                   << self->service_->name();
        // Without a handler the service can never be stopped: end the process with an error.
        QMetaObject::invokeMethod(QCoreApplication::instance(), []() { QCoreApplication::exit(1); },
                                  Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard guard(self->status_lock_);
        self->handler_registered_ = true;
    }

    self->setStatus(sys::SERVICE_STATE_START_PENDING);
    Service* service = self->service_;
    self->runInMainThread([service]() { service->onStart(); }, false);
    self->setStatus(sys::SERVICE_STATE_RUNNING);
}

// static
uint32_t ServiceThread::controlHandler(uint32_t control, uint32_t event_type, uint32_t session_id)
{
    ServiceThread* self = self_;
    switch (control)
    {
        case sys::SERVICE_CONTROL_STOP:
        case sys::SERVICE_CONTROL_SHUTDOWN:
        {
            if (!self)
                return 0;
            if (control == sys::SERVICE_CONTROL_STOP)
                self->setStatus(sys::SERVICE_STATE_STOP_PENDING);
            Service* service = self->service_;
            self->runInMainThread([service]() { service->onStop(); }, true);
            return 0;
        }

        case sys::SERVICE_CONTROL_INTERROGATE:
            return 0;

        case sys::SERVICE_CONTROL_POWEREVENT:
        {
            if (!self)
                return 0;
            Service* service = self->service_;
            self->runInMainThread([service, event_type]() { service->onPowerEvent(event_type); },
                                  false);
            return 0;
        }

        case sys::SERVICE_CONTROL_SESSIONCHANGE:
        {
            if (!self)
                return 0;
            Service* service = self->service_;
            self->runInMainThread(
                [service, event_type, session_id]() {
                    service->onSessionEvent(static_cast<SessionStatus>(event_type), session_id);
                },
                false);
            return 0;
        }

        default:
            return sys::ERROR_CODE_CALL_NOT_IMPLEMENTED;
    }
}

void ServiceThread::runInMainThread(std::function<void()> function, bool quit)
{
    std::lock_guard serial(call_serial_lock_);
    std::unique_lock lock(call_lock_);
    // After the event loop has ended no call would ever run; the request is answered as done.
    if (loop_finished_)
        return;
    call_done_ = false;

    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, function = std::move(function), quit]() {
            std::lock_guard guard(call_lock_);
            if (loop_finished_)
                return;
            function();
            if (quit)
                QCoreApplication::quit();
            call_done_ = true;
            call_condition_.notify_all();
        },
        Qt::QueuedConnection);

    call_condition_.wait(lock, [this]() { return call_done_ || loop_finished_; });
}

void ServiceThread::setStatus(uint32_t state)
{
    std::lock_guard guard(status_lock_);
    // A stop that began while the start handler ran must not be followed by "running".
    if (stop_reported_ && state != sys::SERVICE_STATE_STOP_PENDING && state != sys::SERVICE_STATE_STOPPED)
        return;
    if (state == sys::SERVICE_STATE_STOP_PENDING || state == sys::SERVICE_STATE_STOPPED)
        stop_reported_ = true;

    LOG(INFO) << "Service status changed:" << serviceStateToString(state);

    status_.state = state;
    status_.controls_accepted = 0;
    status_.win32_exit_code = 0;
    status_.service_exit_code = 0;
    status_.wait_hint = 0;

    if (state == sys::SERVICE_STATE_RUNNING)
    {
        status_.controls_accepted = sys::SERVICE_ACCEPT_STOP | sys::SERVICE_ACCEPT_SHUTDOWN |
                                    sys::SERVICE_ACCEPT_POWEREVENT | sys::SERVICE_ACCEPT_SESSIONCHANGE;
        status_.checkpoint = 0;
    }
    else if (state == sys::SERVICE_STATE_STOPPED)
    {
        status_.checkpoint = 0;
    }
    else
    {
        ++status_.checkpoint;
    }

    // In console mode there is no registry to report to.
    if (!handler_registered_)
        return;
    if (!sys::setServiceStatus(status_))
        LOG(ERROR) << "SetServiceStatus failed:" << "the status could not be written (emulated status file, or"
                   << "the systemd notification socket $NOTIFY_SOCKET)";
}

Service::Service(const QString& name, QObject* parent)
    : QObject(parent),
      name_(name)
{
    LOG(INFO) << "Ctor";
}

Service::~Service()
{
    LOG(INFO) << "Dtor";
}

int Service::exec()
{
    LOG(INFO) << "Begin";

    const bool crypto_initialized =
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1;
    if (!crypto_initialized)
        LOG(ERROR) << "OPENSSL_init_crypto failed";
    CHECK(crypto_initialized) << "crypto_initializer.isSucceeded()";

    ComInitGuard com_initializer;
    CHECK(com_initializer.isSucceeded()) << "com_initializer.isSucceeded()";
    initializeComSecurity();

    std::unique_ptr<ServiceThread> thread;
    try
    {
        thread = std::make_unique<ServiceThread>(this);

        ServiceThread::StartupState state;
        {
            std::unique_lock lock(thread->startup_lock);
            thread->startup_state = ServiceThread::StartupState::NONE;
            thread->start(QThread::InheritPriority);
            thread->startup_condition.wait(lock, [&thread]() {
                return thread->startup_state != ServiceThread::StartupState::NONE;
            });
            state = thread->startup_state;
        }

        if (state == ServiceThread::StartupState::ERROR_OCCURRED)
        {
            thread.reset();
            return 1;
        }

        {
            std::lock_guard guard(thread->startup_lock);
            thread->startup_state = ServiceThread::StartupState::MAIN_THREAD_READY;
            thread->startup_condition.notify_all();
        }

        if (state == ServiceThread::StartupState::RUNNING_AS_CONSOLE)
        {
            LOG(INFO) << "Starting service in console mode...";
            QMetaObject::invokeMethod(this, [this]() { onStart(); }, Qt::QueuedConnection);
        }

        const int result = QCoreApplication::exec();
        thread->setLoopFinished();
        thread.reset();
        LOG(INFO) << "End";
        // OpenSSL's cleanup is left to process exit: it cannot be undone, and code that runs
        // after exec() (static destructors, a second service object in tests) may still use it.
        return result;
    }
    catch (const std::exception& e)
    {
        LOG(ERROR) << "Exception caught: " << e.what();
    }
    catch (...)
    {
        LOG(ERROR) << "Unknown exception caught";
    }

    if (thread)
    {
        thread->setLoopFinished();
        thread.reset();
    }
    return -1;
}

int32_t serviceLogLevelFromArgs(const QStringList& args, bool* found)
{
    int32_t level = 0;
    bool level_set = false;
    for (qsizetype i = 0; i + 1 < args.size(); ++i)
    {
        if (args[i] != QLatin1String("--log-level"))
            continue;
        bool ok = false;
        const int value = args[i + 1].toInt(&ok, 10);
        if (ok)
        {
            level = value;
            level_set = true;
        }
    }
    if (found)
        *found = level_set;
    return level;
}

QString serviceStateToString(uint32_t state)
{
    switch (state)
    {
        case 1: return QStringLiteral("SERVICE_STOPPED");
        case 2: return QStringLiteral("SERVICE_START_PENDING");
        case 3: return QStringLiteral("SERVICE_STOP_PENDING");
        case 4: return QStringLiteral("SERVICE_RUNNING");
        case 5: return QStringLiteral("SERVICE_CONTINUE_PENDING");
        case 6: return QStringLiteral("SERVICE_PAUSE_PENDING");
        case 7: return QStringLiteral("SERVICE_PAUSED");
        default: return QStringLiteral("Unknown State (%1)").arg(state);
    }
}

} // namespace base
