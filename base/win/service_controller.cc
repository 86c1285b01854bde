#include "base/win/service_controller.h"

#include "base/logging.h"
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
        LOG(ERROR) << "OpenServiceW failed:" << systemErrorString(error);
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
        LOG(ERROR) << "CreateServiceW failed:" << systemErrorString(error);
        return ServiceController();
    }

    sys::ServiceConfigChange change;
    change.restart_delay_ms = kRestartDelayMs;
    error = manager->changeConfig(name, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "ChangeServiceConfig2W failed:" << systemErrorString(error);
        // A service without its failure action is half-installed: take it away again.
        const uint32_t remove_error = manager->remove(name);
        if (remove_error != sys::ERROR_CODE_SUCCESS)
            LOG(ERROR) << "DeleteService failed:" << systemErrorString(remove_error);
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
            LOG(ERROR) << "OpenServiceW failed:" << systemErrorString(error);
            return false;
        }
        error = manager->remove(name);
        if (error != sys::ERROR_CODE_SUCCESS)
        {
            LOG(ERROR) << "DeleteService failed:" << systemErrorString(error);
            return false;
        }
    }

    for (int i = 0; i < kMaxWaits; ++i)
    {
        if (!isInstalled(name))
            return true;
        QThread::msleep(kRemoveWaitMs);
    }
    return false;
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
        LOG(ERROR) << "OpenServiceW failed:" << systemErrorString(error);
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
        LOG(ERROR) << "OpenServiceW failed:" << systemErrorString(error);
        return false;
    }
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "QueryServiceStatus failed:" << systemErrorString(error);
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
    const uint32_t error = manager_->queryStatus(name_, &status);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "QueryServiceStatus failed:" << systemErrorString(error);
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
    const uint32_t error = manager_->changeConfig(name_, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "ChangeServiceConfig2W failed:" << systemErrorString(error);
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
    const uint32_t error = manager_->changeConfig(name_, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "ChangeServiceConfigW failed:" << systemErrorString(error);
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
    const uint32_t error = manager_->changeConfig(name_, change);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "ChangeServiceConfigW failed:" << systemErrorString(error);
        return false;
    }
    return true;
}

QString ServiceController::filePath() const
{
    if (!isValid())
        return QString();
    sys::ServiceConfig config;
    const uint32_t error = manager_->queryConfig(name_, &config);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "QueryServiceConfigW failed:" << systemErrorString(error);
        return QString();
    }
    return config.binary_path;
}

bool ServiceController::start()
{
    if (!isValid())
        return false;
    const QStringList args = { QStringLiteral("--log-level"), QString::number(minLogLevel()) };
    const uint32_t error = manager_->start(name_, args);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "StartServiceW failed:" << systemErrorString(error);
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
        LOG(ERROR) << "Service" << name_ << "stopped right after its start";
        return false;
    }
    return true;
}

bool ServiceController::stop()
{
    if (!isValid())
        return false;
    sys::ServiceStatus status;
    const uint32_t error =
        manager_->control(name_, sys::SERVICE_CONTROL_STOP, 0, 0, &status);
    if (error != sys::ERROR_CODE_SUCCESS)
    {
        LOG(ERROR) << "ControlService failed:" << systemErrorString(error);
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
    return status.state == sys::SERVICE_STATE_STOPPED;
}

} // namespace base
