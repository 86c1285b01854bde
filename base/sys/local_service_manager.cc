#include "base/sys/local_service_manager.h"

#include "base/logging.h"
#include "base/sys/ipc_socket.h"
#include "base/sys/process_handle.h"
#include "base/sys/state_file.h"
#include "base/sys/sys_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace base::sys {

namespace {

// A service answers a control within this time, as the Windows manager waits for a handler.
constexpr int kControlTimeoutSec = 30;

QJsonObject configToJson(const ServiceConfig& config)
{
    QJsonObject record;
    record[QStringLiteral("name")] = config.name;
    record[QStringLiteral("displayName")] = config.display_name;
    record[QStringLiteral("binaryPath")] = config.binary_path;
    record[QStringLiteral("startType")] = static_cast<qint64>(config.start_type);
    record[QStringLiteral("dependencies")] = QJsonArray::fromStringList(config.dependencies);
    record[QStringLiteral("description")] = config.description;
    record[QStringLiteral("restartDelayMs")] = config.restart_delay_ms;
    record[QStringLiteral("account")] = config.account;
    return record;
}

ServiceConfig configFromJson(const QJsonObject& record)
{
    ServiceConfig config;
    config.name = record.value(QStringLiteral("name")).toString();
    config.display_name = record.value(QStringLiteral("displayName")).toString();
    config.binary_path = record.value(QStringLiteral("binaryPath")).toString();
    config.start_type = static_cast<uint32_t>(
        record.value(QStringLiteral("startType")).toInteger(SERVICE_START_TYPE_AUTO));
    for (const QJsonValue& value : record.value(QStringLiteral("dependencies")).toArray())
        config.dependencies.append(value.toString());
    config.description = record.value(QStringLiteral("description")).toString();
    config.restart_delay_ms = record.value(QStringLiteral("restartDelayMs")).toInt();
    config.account = record.value(QStringLiteral("account")).toString();
    return config;
}

bool isRunningState(const ServiceStatus& status)
{
    return status.state != SERVICE_STATE_STOPPED;
}

// "<what> <path>: <errno text>", with the errno the failing call left.
QString fileError(const char* what, const QString& path)
{
    const int error = errno;
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, errnoString(error != 0 ? error : EIO));
}

} // namespace

LocalServiceManager::LocalServiceManager() = default;
LocalServiceManager::~LocalServiceManager() = default;

// static
QString LocalServiceManager::recordPath(const QString& name)
{
    return sysRootPath(QStringLiteral("services/") + name + QStringLiteral(".json"));
}

// static
QString LocalServiceManager::statusPath(const QString& name)
{
    return sysRootPath(QStringLiteral("svc/") + name + QStringLiteral(".status"));
}

// static
QString LocalServiceManager::controlSocketPath(const QString& name)
{
    return sysRootPath(QStringLiteral("svc/") + name + QStringLiteral(".sock"));
}

// static
ServiceStatus LocalServiceManager::readStatus(const QString& name)
{
    ServiceStatus status;
    const QJsonObject object = readEmulatedState(statusPath(name));
    if (object.isEmpty())
        return status;

    status.state = static_cast<uint32_t>(object.value(QStringLiteral("state")).toInteger());
    status.controls_accepted =
        static_cast<uint32_t>(object.value(QStringLiteral("accepted")).toInteger());
    status.win32_exit_code =
        static_cast<uint32_t>(object.value(QStringLiteral("exitCode")).toInteger());
    status.service_exit_code =
        static_cast<uint32_t>(object.value(QStringLiteral("serviceExitCode")).toInteger());
    status.checkpoint = static_cast<uint32_t>(object.value(QStringLiteral("checkpoint")).toInteger());
    status.wait_hint = static_cast<uint32_t>(object.value(QStringLiteral("waitHint")).toInteger());
    status.pid = object.value(QStringLiteral("pid")).toInteger();

    if (status.state < SERVICE_STATE_STOPPED || status.state > SERVICE_STATE_PAUSED)
        status.state = SERVICE_STATE_STOPPED;

    // The start time tells the service's process from one that took its pid over later.
    const QJsonValue pid_start = object.value(QStringLiteral("pidStart"));
    const bool alive = pid_start.isDouble()
                           ? ProcessHandle::open(status.pid, static_cast<uint64_t>(pid_start.toInteger())) != nullptr
                           : isProcessAlive(status.pid);
    if (!alive)
    {
        // The process is gone: whatever it reported last, the service no longer runs.
        const uint32_t exit_code = status.state == SERVICE_STATE_STOPPED ? status.win32_exit_code : 0;
        status = ServiceStatus();
        status.win32_exit_code = exit_code;
    }
    else if (status.state == SERVICE_STATE_STOPPED)
    {
        // It said it stopped but its process still ends: until it is gone the service is
        // stopping, so nobody starts another one beside it or takes its files away under it.
        status.state = SERVICE_STATE_STOP_PENDING;
        status.controls_accepted = 0;
    }
    return status;
}

// static
bool LocalServiceManager::writeStatus(const QString& name, const ServiceStatus& status)
{
    QJsonObject object;
    object[QStringLiteral("state")] = static_cast<qint64>(status.state);
    object[QStringLiteral("accepted")] = static_cast<qint64>(status.controls_accepted);
    object[QStringLiteral("exitCode")] = static_cast<qint64>(status.win32_exit_code);
    object[QStringLiteral("serviceExitCode")] = static_cast<qint64>(status.service_exit_code);
    object[QStringLiteral("checkpoint")] = static_cast<qint64>(status.checkpoint);
    object[QStringLiteral("waitHint")] = static_cast<qint64>(status.wait_hint);
    object[QStringLiteral("pid")] = static_cast<qint64>(status.pid);
    if (const auto process = ProcessHandle::open(status.pid))
        object[QStringLiteral("pidStart")] = static_cast<qint64>(process->ids().start_time);
    return writeJsonObjectFile(statusPath(name), object, kEmulatedStateWrite);
}

bool LocalServiceManager::loadRecord(const QString& name, QJsonObject* record)
{
    if (!isValidServiceName(name))
        return false;
    QJsonObject object;
    if (readJsonObjectFile(recordPath(name), &object, nullptr, 4 * 1024 * 1024, true) != StoreRead::OK)
        return false;

    if (object.value(QStringLiteral("deletePending")).toBool() &&
        !isRunningState(readStatus(name)))
    {
        QFile::remove(recordPath(name));
        QFile::remove(statusPath(name));
        QFile::remove(controlSocketPath(name));
        return false;
    }
    *record = object;
    return true;
}

bool LocalServiceManager::saveRecord(const QString& name, const QJsonObject& record)
{
    errno = 0;
    if (writeJsonObjectFile(recordPath(name), record, kEmulatedStateWrite))
        return true;
    setErrorDetail(fileError("cannot write", recordPath(name)));
    return false;
}

uint32_t LocalServiceManager::notInstalled(const QString& name)
{
    setErrorDetail(QStringLiteral("no service record %1").arg(recordPath(name)));
    return SERVICE_ERROR_DOES_NOT_EXIST;
}

uint32_t LocalServiceManager::install(const ServiceConfig& config)
{
    if (!isValidServiceName(config.name))
        return SERVICE_ERROR_INVALID_NAME;
    QJsonObject existing;
    if (loadRecord(config.name, &existing))
    {
        setErrorDetail(QStringLiteral("the service record %1 is there already").arg(recordPath(config.name)));
        return existing.value(QStringLiteral("deletePending")).toBool()
                   ? SERVICE_ERROR_MARKED_FOR_DELETE
                   : SERVICE_ERROR_EXISTS;
    }
    if (!saveRecord(config.name, configToJson(config)))
        return ERROR_CODE_ACCESS_DENIED;
    return ERROR_CODE_SUCCESS;
}

uint32_t LocalServiceManager::remove(const QString& name)
{
    QJsonObject record;
    if (!loadRecord(name, &record))
        return notInstalled(name);
    if (record.value(QStringLiteral("deletePending")).toBool())
        return SERVICE_ERROR_MARKED_FOR_DELETE;

    if (isRunningState(readStatus(name)))
    {
        record[QStringLiteral("deletePending")] = true;
        return saveRecord(name, record) ? ERROR_CODE_SUCCESS : ERROR_CODE_ACCESS_DENIED;
    }

    QFile::remove(statusPath(name));
    QFile::remove(controlSocketPath(name));
    errno = 0;
    if (::unlink(QFile::encodeName(recordPath(name)).constData()) != 0)
    {
        setErrorDetail(fileError("cannot remove", recordPath(name)));
        return ERROR_CODE_ACCESS_DENIED;
    }
    return ERROR_CODE_SUCCESS;
}

uint32_t LocalServiceManager::queryConfig(const QString& name, ServiceConfig* config)
{
    QJsonObject record;
    if (!loadRecord(name, &record))
        return notInstalled(name);
    *config = configFromJson(record);
    config->name = name;
    return ERROR_CODE_SUCCESS;
}

uint32_t LocalServiceManager::changeConfig(const QString& name, const ServiceConfigChange& change)
{
    QJsonObject record;
    if (!loadRecord(name, &record))
        return notInstalled(name);
    if (record.value(QStringLiteral("deletePending")).toBool())
        return SERVICE_ERROR_MARKED_FOR_DELETE;

    ServiceConfig config = configFromJson(record);
    change.applyTo(&config);
    config.name = name;
    return saveRecord(name, configToJson(config)) ? ERROR_CODE_SUCCESS : ERROR_CODE_ACCESS_DENIED;
}

uint32_t LocalServiceManager::queryStatus(const QString& name, ServiceStatus* status)
{
    QJsonObject record;
    if (!loadRecord(name, &record))
        return notInstalled(name);
    *status = readStatus(name);
    return ERROR_CODE_SUCCESS;
}

uint32_t LocalServiceManager::start(const QString& name, const QStringList& args)
{
    QJsonObject record;
    if (!loadRecord(name, &record))
        return notInstalled(name);
    if (record.value(QStringLiteral("deletePending")).toBool())
        return SERVICE_ERROR_MARKED_FOR_DELETE;
    const ServiceConfig config = configFromJson(record);
    if (config.start_type == SERVICE_START_TYPE_DISABLED)
        return SERVICE_ERROR_DISABLED;
    if (isRunningState(readStatus(name)))
        return SERVICE_ERROR_ALREADY_RUNNING;

    const QStringList command = splitServiceCommandLine(config.binary_path);
    if (command.isEmpty())
        return ERROR_CODE_FILE_NOT_FOUND;
    const QString program = command.first();
    if (!QFileInfo(program).isExecutable())
    {
        errno = 0;
        ::access(QFile::encodeName(program).constData(), X_OK);
        setErrorDetail(fileError("cannot run", program));
        return ERROR_CODE_FILE_NOT_FOUND;
    }
    errno = 0;
    if (!QDir().mkpath(QFileInfo(statusPath(name)).absolutePath()))
    {
        setErrorDetail(fileError("cannot create", QFileInfo(statusPath(name)).absolutePath()));
        return ERROR_CODE_ACCESS_DENIED;
    }

    // Everything the child needs is prepared before fork(): after it only async-signal-safe
    // calls are allowed in a multi-threaded process.
    std::vector<QByteArray> argv_storage;
    for (const QString& arg : command)
        argv_storage.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& arg : argv_storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A service belongs to no login session, whoever started it.
    environment.remove(QStringLiteral("KELTO_SESSION_ID"));
    environment.insert(QStringLiteral("KELTO_SVC_NAME"), name);
    environment.insert(QStringLiteral("KELTO_SVC_CONTROL"), controlSocketPath(name));
    environment.insert(QStringLiteral("KELTO_SVC_ARGS"),
        QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact)));
    std::vector<QByteArray> env_storage;
    for (const QString& entry : environment.toStringList())
        env_storage.push_back(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // A service keeps nothing of the terminal or pipe it was started from: its standard streams
    // are /dev/null (it logs to its files), so a caller reading them is not held open by it, nor
    // by the processes it starts in turn.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0)
    {
        setErrorDetail(fileError("cannot open", QStringLiteral("/dev/null")));
        return ERROR_CODE_ACCESS_DENIED;
    }

    int pid_pipe[2];
    int go_pipe[2];
    if (pipe2(pid_pipe, O_CLOEXEC) != 0)
    {
        setErrorDetail(QStringLiteral("pipe2: ") + errnoString(errno));
        close(null_fd);
        return ERROR_CODE_ACCESS_DENIED;
    }
    if (pipe2(go_pipe, O_CLOEXEC) != 0)
    {
        setErrorDetail(QStringLiteral("pipe2: ") + errnoString(errno));
        close(null_fd);
        close(pid_pipe[0]);
        close(pid_pipe[1]);
        return ERROR_CODE_ACCESS_DENIED;
    }

    const pid_t child = fork();
    if (child == 0)
    {
        // The intermediate child detaches and leaves at once, so the service is nobody's child
        // here and the system reaps it. The service waits until its status record exists.
        setsid();
        const pid_t service = fork();
        if (service == 0)
        {
            char go = 0;
            ssize_t got;
            do
            {
                got = read(go_pipe[0], &go, 1);
            } while (got < 0 && errno == EINTR);
            if (got != 1)
                _exit(127);
            for (int fd = 0; fd <= 2; ++fd)
                dup2(null_fd, fd);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        const int64_t value = service;
        ssize_t written = write(pid_pipe[1], &value, sizeof(value));
        _exit(written == sizeof(value) ? 0 : 1);
    }

    close(null_fd);
    close(pid_pipe[1]);
    close(go_pipe[0]);
    if (child < 0)
    {
        setErrorDetail(QStringLiteral("fork: ") + errnoString(errno));
        close(pid_pipe[0]);
        close(go_pipe[1]);
        return ERROR_CODE_ACCESS_DENIED;
    }

    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR)
    {
    }

    int64_t service_pid = 0;
    ssize_t got;
    do
    {
        got = read(pid_pipe[0], &service_pid, sizeof(service_pid));
    } while (got < 0 && errno == EINTR);
    close(pid_pipe[0]);

    if (got != sizeof(service_pid) || service_pid <= 0)
    {
        setErrorDetail(QStringLiteral("the service process of %1 could not be started").arg(program));
        close(go_pipe[1]);
        return ERROR_CODE_ACCESS_DENIED;
    }

    ServiceStatus status;
    status.state = SERVICE_STATE_START_PENDING;
    status.pid = service_pid;
    errno = 0;
    const bool written = writeStatus(name, status);
    if (!written)
        setErrorDetail(fileError("cannot write", statusPath(name)));
    if (written)
    {
        const char go = 1;
        if (write(go_pipe[1], &go, 1) != 1)
            LOG(ERROR) << "Unable to release service process" << service_pid;
    }
    close(go_pipe[1]);
    return written ? ERROR_CODE_SUCCESS : ERROR_CODE_ACCESS_DENIED;
}

uint32_t LocalServiceManager::control(const QString& name, uint32_t code, uint32_t event_type,
                                      uint32_t session_id, ServiceStatus* status)
{
    QJsonObject record;
    if (!loadRecord(name, &record))
        return notInstalled(name);

    ServiceStatus current = readStatus(name);
    if (!isRunningState(current))
    {
        if (status)
            *status = current;
        return SERVICE_ERROR_NOT_ACTIVE;
    }

    switch (code)
    {
        case SERVICE_CONTROL_STOP:
            if (!(current.controls_accepted & SERVICE_ACCEPT_STOP))
                return SERVICE_ERROR_CANNOT_ACCEPT_CTRL;
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            if (!(current.controls_accepted & SERVICE_ACCEPT_SHUTDOWN))
                return SERVICE_ERROR_CANNOT_ACCEPT_CTRL;
            break;
        case SERVICE_CONTROL_POWEREVENT:
            if (!(current.controls_accepted & SERVICE_ACCEPT_POWEREVENT))
                return SERVICE_ERROR_CANNOT_ACCEPT_CTRL;
            break;
        case SERVICE_CONTROL_SESSIONCHANGE:
            if (!(current.controls_accepted & SERVICE_ACCEPT_SESSIONCHANGE))
                return SERVICE_ERROR_CANNOT_ACCEPT_CTRL;
            break;
        case SERVICE_CONTROL_INTERROGATE:
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
            break;
        default:
            if (code < 128 || code > 255)
                return SERVICE_ERROR_INVALID_SERVICE_CONTROL;
            break;
    }

    // Short whatever the depth of the sys root; holds the folder until the connect below.
    const LocalSocketAddress local_address(controlSocketPath(name));
    sockaddr_un address;
    socklen_t address_length = 0;
    if (!local_address.fill(&address, &address_length))
    {
        LOG(ERROR) << "Unusable service control socket address:" << local_address.errorString();
        return SERVICE_ERROR_INVALID_NAME;
    }

    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        setErrorDetail(QStringLiteral("socket: ") + errnoString(errno));
        return ERROR_CODE_ACCESS_DENIED;
    }

    timeval timeout{ kControlTimeoutSec, 0 };
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    uint32_t result = SERVICE_ERROR_REQUEST_TIMEOUT;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0)
    {
        // Running but not listening: the service has not reached its dispatcher yet.
        setErrorDetail(fileError("cannot connect to", controlSocketPath(name)));
        result = SERVICE_ERROR_CANNOT_ACCEPT_CTRL;
    }
    else
    {
        const ControlRequest request{ code, event_type, session_id };
        ControlReply reply{};
        if (send(fd, &request, sizeof(request), MSG_NOSIGNAL) == sizeof(request))
        {
            ssize_t got;
            do
            {
                got = recv(fd, &reply, sizeof(reply), 0);
            } while (got < 0 && errno == EINTR);
            if (got == sizeof(reply))
                result = reply.result;
            else
                setErrorDetail(QStringLiteral("no answer on %1 within %2 s").arg(controlSocketPath(name)).arg(kControlTimeoutSec));
        }
        else
        {
            setErrorDetail(fileError("cannot send to", controlSocketPath(name)));
        }
    }
    close(fd);

    if (status)
        *status = readStatus(name);
    return result;
}

QList<ServiceEntry> LocalServiceManager::enumerate(Kind kind)
{
    QList<ServiceEntry> entries;
    if (kind == KIND_DRIVERS)
        return drivers();

    const QStringList files = QDir(sysRootPath(QStringLiteral("services")))
                                  .entryList({ QStringLiteral("*.json") }, QDir::Files, QDir::Name);
    for (const QString& file : files)
    {
        const QString name = file.chopped(5);
        QJsonObject record;
        if (!loadRecord(name, &record))
            continue;
        ServiceEntry entry;
        entry.config = configFromJson(record);
        entry.config.name = name;
        entry.status = readStatus(name);
        entries.append(entry);
    }
    return entries;
}

} // namespace base::sys
