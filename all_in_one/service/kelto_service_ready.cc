#include "all_in_one/service/kelto_service_ready.h"

#include "base/sys/paths.h"
#include "base/sys/store_file.h"
#include "base/sys/sys_root.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace all_in_one {

namespace {

constexpr unsigned long kPollMs = 100;
// A report is a few lines; anything larger is not one.
constexpr qint64 kMaxReportSize = 64 * 1024;

} // namespace

QByteArray ServiceReadyReport::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("pid"), static_cast<qint64>(pid));
    object.insert(QStringLiteral("failures"), QJsonArray::fromStringList(failures));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// static
std::optional<ServiceReadyReport> ServiceReadyReport::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue pid = object.value(QStringLiteral("pid"));
    const QJsonValue failures = object.value(QStringLiteral("failures"));
    if (!pid.isDouble() || pid.toDouble() < 0 || !failures.isArray())
        return std::nullopt;

    ServiceReadyReport report;
    report.pid = pid.toInteger();
    for (const QJsonValue& failure : failures.toArray())
    {
        if (!failure.isString())
            return std::nullopt;
        report.failures.append(failure.toString());
    }
    return report;
}

// static
QString ServiceReadyReport::filePath()
{
    return base::sys::machineDataPath() + QStringLiteral("/service-ready.json");
}

bool ServiceReadyReport::write() const
{
    const QString folder = base::sys::machineDataPath();
    if (!QFileInfo::exists(folder) && !base::sys::makePrivateDirectory(folder))
        return false;
    return base::sys::writeStoreFile(filePath(), toJson());
}

// static
std::optional<ServiceReadyReport> ServiceReadyReport::read()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxReportSize)
        return std::nullopt;
    return fromJson(file.read(kMaxReportSize));
}

// static
bool ServiceReadyReport::remove()
{
    return QFile::remove(filePath()) || !QFile::exists(filePath());
}

ReadyWait waitForReadyReport(int64_t pid, std::chrono::milliseconds timeout, const std::function<bool()>& stopped,
                             ServiceReadyReport* report)
{
    QElapsedTimer timer;
    timer.start();
    for (;;)
    {
        const std::optional<ServiceReadyReport> read = ServiceReadyReport::read();
        if (read && (pid == 0 || read->pid == pid))
        {
            *report = *read;
            return ReadyWait::READY;
        }
        if (stopped && stopped())
        {
            // It may have reported just before it ended.
            const std::optional<ServiceReadyReport> last = ServiceReadyReport::read();
            if (last && (pid == 0 || last->pid == pid))
            {
                *report = *last;
                return ReadyWait::READY;
            }
            return ReadyWait::STOPPED;
        }
        if (timer.elapsed() >= timeout.count())
            return ReadyWait::TIMEOUT;
        QThread::msleep(kPollMs);
    }
}

} // namespace all_in_one
