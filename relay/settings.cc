#include "relay/settings.h"

#include "base/logging.h"
#include "base/sys/paths.h"
#include "base/sys/store_file.h"
#include "base/sys/sys_root.h"

#include <QFile>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace relay {

namespace {

const char kRouterAddress[] = "router_address";
const char kRouterPort[] = "router_port";
const char kRouterPublicKey[] = "router_public_key";
const char kPeerAddress[] = "peer_address";
const char kPeerPort[] = "peer_port";
const char kPeerIdleTimeout[] = "peer_idle_timeout";
const char kMaxPeerCount[] = "max_peer_count";
const char kStatisticsEnabled[] = "statistics_enabled";
const char kStatisticsInterval[] = "statistics_interval";
const char kListenInterface[] = "listen_interface";

constexpr int32_t kDefaultRouterPort = 8060;
constexpr int32_t kDefaultPeerPort = 8070;
constexpr int32_t kDefaultPeerIdleTimeout = 5;  // Minutes.
constexpr int32_t kDefaultMaxPeerCount = 100;
constexpr int32_t kDefaultStatisticsInterval = 5;  // Seconds.

} // namespace

Settings::Settings()
{
    const QString directory = directoryPath();
    if (!base::sys::makePrivateDirectory(directory))
        LOG(ERROR) << "Failed to create folder:" << directory;
    file_path_ = directory + QStringLiteral("/relay.json");
    load();
}

// static
QString Settings::directoryPath()
{
    return base::sys::machineDataPath();
}

void Settings::load()
{
    QString error;
    load_error_.clear();
    if (base::sys::readJsonObjectFile(file_path_, &values_, &error) == base::sys::StoreRead::FAILED)
    {
        load_error_ = error;
        LOG(ERROR) << "Failed to parse relay settings:" << file_path_;
    }
}

bool Settings::save()
{
    if (!load_error_.isEmpty())
    {
        LOG(ERROR) << "Failed to save relay settings:" << file_path_ << ": the file on disk is damaged ("
                   << load_error_ << ") and is not replaced";
        return false;
    }
    QString error;
    if (!base::sys::writeStoreFile(file_path_, QJsonDocument(values_).toJson(QJsonDocument::Indented), {},
                                   &error))
    {
        LOG(ERROR) << "Failed to save relay settings:" << file_path_ << error;
        return false;
    }

    LOG(INFO) << "Relay settings saved to:" << file_path_;
    return true;
}

void Settings::reset()
{
    QJsonObject values;
    values.insert(kRouterAddress, QStringLiteral("127.0.0.1"));
    values.insert(kRouterPort, kDefaultRouterPort);
    values.insert(kRouterPublicKey, QString());
    values.insert(kPeerAddress, QString());
    values.insert(kPeerPort, kDefaultPeerPort);
    values.insert(kPeerIdleTimeout, kDefaultPeerIdleTimeout);
    values.insert(kMaxPeerCount, kDefaultMaxPeerCount);
    values.insert(kStatisticsEnabled, false);
    values.insert(kStatisticsInterval, kDefaultStatisticsInterval);
    values_ = values;
}

QString Settings::routerAddress() const
{
    return readString(kRouterAddress);
}

uint16_t Settings::routerPort() const
{
    return static_cast<uint16_t>(readInt(kRouterPort, kDefaultRouterPort));
}

QByteArray Settings::routerPublicKey() const
{
    return QByteArray::fromBase64(readString(kRouterPublicKey).toLatin1());
}

QString Settings::peerAddress() const
{
    return readString(kPeerAddress);
}

uint16_t Settings::peerPort() const
{
    return static_cast<uint16_t>(readInt(kPeerPort, kDefaultPeerPort));
}

std::chrono::minutes Settings::peerIdleTimeout() const
{
    return std::chrono::minutes(readInt(kPeerIdleTimeout, kDefaultPeerIdleTimeout));
}

int32_t Settings::maxPeerCount() const
{
    return readInt(kMaxPeerCount, kDefaultMaxPeerCount);
}

bool Settings::isStatisticsEnabled() const
{
    const QJsonValue value = values_.value(kStatisticsEnabled);
    return value.isBool() ? value.toBool() : false;
}

std::chrono::seconds Settings::statisticsInterval() const
{
    return std::chrono::seconds(readInt(kStatisticsInterval, kDefaultStatisticsInterval));
}

QString Settings::listenInterface() const
{
    return readString(kListenInterface);
}

void Settings::setRouterAddress(const QString& address)
{
    values_.insert(kRouterAddress, address);
}

void Settings::setRouterPublicKey(const QByteArray& public_key)
{
    values_.insert(kRouterPublicKey, QString::fromLatin1(public_key.toBase64()));
}

void Settings::setPeerAddress(const QString& address)
{
    values_.insert(kPeerAddress, address);
}

int32_t Settings::readInt(const char* key, int32_t default_value) const
{
    const QJsonValue value = values_.value(QLatin1StringView(key));
    if (!value.isDouble())
        return default_value;

    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number ||
        number < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        number > static_cast<double>(std::numeric_limits<int32_t>::max()))
    {
        return default_value;
    }
    return static_cast<int32_t>(number);
}

QString Settings::readString(const char* key) const
{
    const QJsonValue value = values_.value(QLatin1StringView(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace relay
