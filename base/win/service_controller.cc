#include "base/win/service_controller.h"

#include "base/logging.h"
#include "base/sys/process_info.h"
#include "base/sys/service_manager.h"

#include <QDir>
#include <QThread>

namespace base {

namespace {

// The registry's answers are polled: 15 looks, 250 ms apart for start and stop, 100 ms apart
// for removal.
constexpr int kMaxWaits = 15;
constexpr int kStateWaitMs = 250;
constexpr int kRemoveWaitMs = 100;
constexpr int32_t kRestartDelayMs = 60000;

thread_local QString t_last_error;

// Logs "<call> failed: <error text> <code>" with the system's cause beside it, and keeps the
// same cause for lastError().
void failed(const char* call, uint32_t error, sys::ServiceManager* manager)
{
    bool known = false;
    QString text = sys::errorText(error, &known).trimmed();
    if (!known)
        text = QStringLiteral("Error %1.").arg(error);
    const QString detail = manager ? manager->errorDetail() : QString();
    if (detail.isEmpty())
    {
        LOG(ERROR) << call << "failed:" << systemErrorString(error);
        t_last_error = text;
    }
    else
    {
        LOG(ERROR) << call << "failed:" << systemErrorString(error) << detail;
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        t_last_error = text + QStringLiteral(" (") + detail + QStringLiteral(").");
    }
    if (manager)
        manager->clearErrorDetail();
}

// A failure that is not an answer of the registry.
void failed(const QString& reason)
{
    LOG(ERROR) << reason;
    t_last_error = reason + QLatin1Char('.');
}

} // namespace

ServiceController::ServiceController() = default;

ServiceController::ServiceController(std::unique_ptr<sys::ServiceManager> manager, const QString& name)
    : manager_(std::move(manager)),
      name_(name)
{
}

ServiceController::ServiceController(ServiceController&& other) noexcept = default;
ServiceController& ServiceController::operator=(ServiceController&& other) noexcept = default;

ServiceController::~ServiceController()
{
    // The service first, then the registry.
    name_.clear();
    manager_.reset();
}

// static
QString ServiceController::commandLine(const QString& file_path, const QString& arguments)
{
    QString command_line = QLatin1Char('"') + QDir::toNativeSeparators(file_path) + QLatin1Char('"');
    if (!arguments.isEmpty())
        command_line += QLatin1Char(' ') + arguments;
    return command_line;
}

// static
ServiceController ServiceController::open(const QString& name)
{
    std::unique_ptr<sys::ServiceManager> manager = sys::ServiceManager::create();
    if (!manager)
    {
        LOG(ERROR) << "OpenSCManagerW failed";
        return ServiceController();
    }
    sys::ServiceConfig config;
    const uint32_t error = manager->queryConfig(name, &config);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("OpenServiceW", error, manager.get());
        return ServiceController();
    }
    return ServiceController(std::move(manager), name);
}

// static
ServiceController ServiceController::install(const QString& name, const QString& display_name,
                                             const QString& file_path, const QString& arguments)
{
    std::unique_ptr<sys::ServiceManager> manager = sys::ServiceManager::create();
    if (!manager)
    {
        LOG(ERROR) << "OpenSCManagerW failed";
        return ServiceController();
    }

    sys::ServiceConfig config;
    config.name = name;
    config.display_name = display_name;
    config.binary_path = commandLine(file_path, arguments);
    config.start_type = sys::SERVICE_START_TYPE_AUTO;

    uint32_t error = manager->install(config);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("CreateServiceW", error, manager.get());
        return ServiceController();
    }

    sys::ServiceConfigChange change;
    change.restart_delay_ms = kRestartDelayMs;
    error = manager->changeConfig(name, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("ChangeServiceConfig2W", error, manager.get());
        // A service without its failure action is half-installed: take it away again.
        const uint32_t remove_error = manager->remove(name);
        if (remove_error != sys::ERROR_CODE_SUCCESS)
            failed("DeleteService", remove_error, manager.get());
        return ServiceController();
    }

    return ServiceController(std::move(manager), name);
}

// static
bool ServiceController::remove(const QString& name)
{
    {
        std::unique_ptr<sys::ServiceManager> manager = sys::ServiceManager::create();
        if (!manager)
        {
            LOG(ERROR) << "OpenSCManagerW failed";
            return false;
        }
        sys::ServiceConfig config;
        uint32_t error = manager->queryConfig(name, &config);
        if (error != sys::ERROR_CODE_SUCCESS)
        {
            failed("OpenServiceW", error, manager.get());
            return false;
        }
        error = manager->remove(name);
        if (error != sys::ERROR_CODE_SUCCESS)
        {
            failed("DeleteService", error, manager.get());
            return false;
        }
    }

    for (int i = 0; i < kMaxWaits; ++i)
    {
        if (!isInstalled(name))
            return true;
        QThread::msleep(kRemoveWaitMs);
    }
    failed(QStringLiteral("The service %1 is marked for deletion but still installed").arg(name));
    return false;
}

// static
QString ServiceController::lastError()
{
    return t_last_error;
}

// static
bool ServiceController::isInstalled(const QString& name)
{
    std::unique_ptr<sys::ServiceManager> manager = sys::ServiceManager::create();
    if (!manager)
    {
        LOG(ERROR) << "OpenSCManagerW failed";
        return false;
    }
    sys::ServiceConfig config;
    const uint32_t error = manager->queryConfig(name, &config);
    if (error == sys::ERROR_CODE_SUCCESS)
        return true;
    if (error != sys::SERVICE_ERROR_DOES_NOT_EXIST)
        failed("OpenServiceW", error, manager.get());
    return false;
}

// static
bool ServiceController::isStarted(const QString& name)
{
    std::unique_ptr<sys::ServiceManager> manager = sys::ServiceManager::create();
    if (!manager)
    {
        LOG(ERROR) << "OpenSCManagerW failed";
        return false;
    }
    sys::ServiceStatus status;
    const uint32_t error = manager->queryStatus(name, &status);
    if (error == sys::SERVICE_ERROR_DOES_NOT_EXIST)
    {
        failed("OpenServiceW", error, manager.get());
        return false;
    }
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("QueryServiceStatus", error, manager.get());
        return false;
    }
    return status.state != sys::SERVICE_STATE_STOPPED;
}

bool ServiceController::isValid() const
{
    return manager_ && !name_.isEmpty();
}

bool ServiceController::isRunning() const
{
    if (!isValid())
        return false;
    sys::ServiceStatus status;
    manager_->clearErrorDetail();
    const uint32_t error = manager_->queryStatus(name_, &status);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("QueryServiceStatus", error, manager_.get());
        return false;
    }
    return status.state != sys::SERVICE_STATE_STOPPED;
}

bool ServiceController::setDescription(const QString& description)
{
    if (!isValid())
        return false;
    sys::ServiceConfigChange change;
    change.description = description;
    manager_->clearErrorDetail();
    const uint32_t error = manager_->changeConfig(name_, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("ChangeServiceConfig2W", error, manager_.get());
        return false;
    }
    return true;
}

bool ServiceController::setDependencies(const QStringList& dependencies)
{
    if (!isValid())
        return false;
    sys::ServiceConfigChange change;
    change.dependencies = dependencies;
    manager_->clearErrorDetail();
    const uint32_t error = manager_->changeConfig(name_, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("ChangeServiceConfigW", error, manager_.get());
        return false;
    }
    return true;
}

bool ServiceController::setFilePath(const QString& file_path, const QString& arguments)
{
    if (!isValid())
        return false;
    sys::ServiceConfigChange change;
    change.binary_path = commandLine(file_path, arguments);
    manager_->clearErrorDetail();
    const uint32_t error = manager_->changeConfig(name_, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("ChangeServiceConfigW", error, manager_.get());
        return false;
    }
    return true;
}

QString ServiceController::filePath() const
{
    if (!isValid())
        return QString();
    sys::ServiceConfig config;
    manager_->clearErrorDetail();
    const uint32_t error = manager_->queryConfig(name_, &config);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("QueryServiceConfigW", error, manager_.get());
        return QString();
    }
    return config.binary_path;
}

bool ServiceController::start()
{
    if (!isValid())
        return false;
    const QStringList args = { QStringLiteral("--log-level"), QString::number(minLogLevel()) };
    manager_->clearErrorDetail();
    const uint32_t error = manager_->start(name_, args);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("StartServiceW", error, manager_.get());
        return false;
    }

    sys::ServiceStatus status;
    bool queried = manager_->queryStatus(name_, &status) == sys::ERROR_CODE_SUCCESS;
    for (int i = 0; queried && status.state != sys::SERVICE_STATE_RUNNING && i < kMaxWaits; ++i)
    {
        QThread::msleep(kStateWaitMs);
        queried = manager_->queryStatus(name_, &status) == sys::ERROR_CODE_SUCCESS;
        // A service that died at once will not come back by waiting.
        if (queried && status.state == sys::SERVICE_STATE_STOPPED)
            break;
    }
    if (queried && status.state == sys::SERVICE_STATE_STOPPED)
    {
        failed(QStringLiteral("The service %1 stopped right after its start").arg(name_));
        return false;
    }
    return true;
}

bool ServiceController::stop()
{
    if (!isValid())
        return false;
    sys::ServiceStatus status;
    manager_->clearErrorDetail();
    const uint32_t error =
        manager_->control(name_, sys::SERVICE_CONTROL_STOP, 0, 0, &status);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        failed("ControlService", error, manager_.get());
        return false;
    }

    for (int i = 0; status.state != sys::SERVICE_STATE_STOPPED && i < kMaxWaits; ++i)
    {
        QThread::msleep(kStateWaitMs);
        const uint32_t error = manager_->queryStatus(name_, &status);
        if (error == sys::SERVICE_ERROR_DOES_NOT_EXIST)
        {
            // It was marked for deletion and went away as soon as it had stopped.
            status.state = sys::SERVICE_STATE_STOPPED;
            break;
        }
        if (error != sys::ERROR_CODE_SUCCESS)
            break;
    }
    if (status.state != sys::SERVICE_STATE_STOPPED)
    {
        failed(QStringLiteral("The service %1 did not stop within %2 s")
                   .arg(name_)
                   .arg(kMaxWaits * kStateWaitMs / 1000.0));
        return false;
    }
    return true;
}

} // namespace base
