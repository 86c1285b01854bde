#include "base/win/service_enumerator.h"

#include "base/logging.h"

namespace base {

ServiceEnumerator::ServiceEnumerator(Type type)
    : ServiceEnumerator(type, sys::ServiceManager::create())
{
}

ServiceEnumerator::ServiceEnumerator(Type type, std::unique_ptr<sys::ServiceManager> manager)
    : type_(type),
      manager_(std::move(manager))
{
    if (type_ == Type::DRIVERS)
    {
        entries_ = sys::ServiceManager::drivers();
        return;
    }
    if (!manager_)
    {
        LOG(ERROR) << "OpenSCManagerW failed";
        return;
    }
    entries_ = manager_->enumerate(sys::ServiceManager::KIND_SERVICES);
}

ServiceEnumerator::~ServiceEnumerator() = default;

void ServiceEnumerator::advance()
{
    config_.reset();
    ++index_;
}

const sys::ServiceConfig* ServiceEnumerator::serviceConfig() const
{
    if (!config_)
    {
        // Drivers carry what is known of them in the list; a service's configuration is asked
        // of the registry, because a list entry of systemd holds only names and state.
        if (type_ == Type::DRIVERS || !manager_)
        {
            config_ = std::optional<sys::ServiceConfig>(entries_[index_].config);
        }
        else
        {
            sys::ServiceConfig config;
            manager_->clearErrorDetail();
            const uint32_t error = manager_->queryConfig(entries_[index_].config.name, &config);
            if (error == 0)
            {
                config_ = std::optional<sys::ServiceConfig>(config);
            }
            else
            {
                LOG(ERROR) << "QueryServiceConfigW failed:" << entries_[index_].config.name << systemErrorString(error)
                           << manager_->errorDetail();
                config_ = std::optional<sys::ServiceConfig>();
            }
        }
    }
    return config_->has_value() ? &config_->value() : nullptr;
}

QString ServiceEnumerator::name() const
{
    return entries_[index_].config.name;
}

QString ServiceEnumerator::displayName() const
{
    return entries_[index_].config.display_name;
}

QString ServiceEnumerator::description() const
{
    const sys::ServiceConfig* config = serviceConfig();
    return config ? config->description : QString();
}

ServiceEnumerator::Status ServiceEnumerator::status() const
{
    return statusOf(entries_[index_].status.state);
}

ServiceEnumerator::StartupType ServiceEnumerator::startupType() const
{
    const sys::ServiceConfig* config = serviceConfig();
    return config ? startupTypeOf(config->start_type) : StartupType::UNKNOWN;
}

QString ServiceEnumerator::binaryPath() const
{
    const sys::ServiceConfig* config = serviceConfig();
    return config ? config->binary_path : QString();
}

QString ServiceEnumerator::startName() const
{
    const sys::ServiceConfig* config = serviceConfig();
    if (!config)
        return QString();
    // An empty account is the system account, which runs services as root.
    return config->account.isEmpty() ? QStringLiteral("root") : config->account;
}

// static
ServiceEnumerator::Status ServiceEnumerator::statusOf(uint32_t state)
{
    switch (state)
    {
        case sys::SERVICE_STATE_STOPPED: return Status::STOPPED;
        case sys::SERVICE_STATE_START_PENDING: return Status::START_PENDING;
        case sys::SERVICE_STATE_STOP_PENDING: return Status::STOP_PENDING;
        case sys::SERVICE_STATE_RUNNING: return Status::RUNNING;
        case sys::SERVICE_STATE_CONTINUE_PENDING: return Status::CONTINUE_PENDING;
        case sys::SERVICE_STATE_PAUSE_PENDING: return Status::PAUSE_PENDING;
        case sys::SERVICE_STATE_PAUSED: return Status::PAUSED;
        default: return Status::UNKNOWN;
    }
}

// static
ServiceEnumerator::StartupType ServiceEnumerator::startupTypeOf(uint32_t start_type)
{
    switch (start_type)
    {
        case sys::SERVICE_START_TYPE_BOOT: return StartupType::BOOT_START;
        case sys::SERVICE_START_TYPE_SYSTEM: return StartupType::SYSTEM_START;
        case sys::SERVICE_START_TYPE_AUTO: return StartupType::AUTO_START;
        case sys::SERVICE_START_TYPE_DEMAND: return StartupType::DEMAND_START;
        case sys::SERVICE_START_TYPE_DISABLED: return StartupType::DISABLED;
        default: return StartupType::UNKNOWN;
    }
}

} // namespace base
