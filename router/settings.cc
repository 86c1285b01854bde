#include "router/settings.h"

#include "base/logging.h"
#include "base/sys/paths.h"
#include "base/sys/store_file.h"
#include "base/sys/sys_root.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonValue>

#include <limits>

namespace router {

namespace {

const char kFileName[] = "/router.json";

} // namespace

Settings::Settings()
    : path_(directory() + QLatin1String(kFileName))
{
    // A folder that cannot be made shows up as a failure to open or save the file.
    base::sys::makePrivateDirectory(directory());
    load();
}

// static
QString Settings::directory()
{
    return base::sys::machineDataPath();
}

void Settings::load()
{
    QString error;
    load_error_.clear();
    if (base::sys::readJsonObjectFile(path_, &object_, &error) == base::sys::StoreRead::FAILED)
    {
        load_error_ = error;
        LOG(ERROR) << "Failed to parse router settings:" << path_;
    }
}

bool Settings::save()
{
    if (!load_error_.isEmpty())
    {
        LOG(ERROR) << "Failed to save router settings:" << path_ << ": the file on disk is damaged ("
                   << load_error_ << ") and is not replaced";
        return false;
    }
    // Written beside the old file and renamed over it, so a failed write never leaves a
    // truncated file that has lost the router's keys.
    QString error;
    if (!base::sys::writeStoreFile(path_, QJsonDocument(object_).toJson(QJsonDocument::Indented), {}, &error))
    {
        LOG(ERROR) << "Failed to save router settings:" << path_ << error;
        return false;
    }

    LOG(INFO) << "Router settings saved to:" << path_;
    return true;
}

void Settings::reset()
{
    object_ = QJsonObject();
    object_.insert(QStringLiteral("port"), kDefaultPort);
}

int Settings::port() const
{
    const QJsonValue value = object_.value(QStringLiteral("port"));
    if (!value.isDouble())
        return kDefaultPort;

    const double number = value.toDouble();
    // Only integral numbers that fit an int count; anything else reads as missing.
    if (number != static_cast<double>(static_cast<qint64>(number)) ||
        number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
    {
        return kDefaultPort;
    }
    return static_cast<int>(number);
}

QString Settings::listenInterface() const
{
    return object_.value(QStringLiteral("listen_interface")).toString();
}

QByteArray Settings::keyValue(const QString& key) const
{
    return QByteArray::fromBase64(object_.value(key).toString().toLatin1());
}

QByteArray Settings::privateKey() const
{
    return keyValue(QStringLiteral("private_key"));
}

QByteArray Settings::publicKey() const
{
    return keyValue(QStringLiteral("public_key"));
}

QByteArray Settings::seedKey() const
{
    return keyValue(QStringLiteral("seed_key"));
}

void Settings::setPrivateKey(const QByteArray& key)
{
    object_.insert(QStringLiteral("private_key"), QString::fromLatin1(key.toBase64()));
}

void Settings::setPublicKey(const QByteArray& key)
{
    object_.insert(QStringLiteral("public_key"), QString::fromLatin1(key.toBase64()));
}

void Settings::setSeedKey(const QByteArray& key)
{
    object_.insert(QStringLiteral("seed_key"), QString::fromLatin1(key.toBase64()));
}

std::optional<QStringList> Settings::whiteList(const QString& key) const
{
    const QJsonValue value = object_.value(key);
    if (value.isUndefined())
        return std::nullopt;

    if (!value.isString())
    {
        // A list the administrator meant to write but wrote in another form must not open the
        // router to everyone.
        LOG(ERROR) << "White list" << key << "is not a text: no peer of this kind is admitted";
        return QStringList();
    }

    const QStringList parts = value.toString().split(u';', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return std::nullopt;

    QStringList list;
    for (const QString& part : parts)
    {
        QHostAddress address;
        if (address.setAddress(part) &&
            (address.protocol() == QAbstractSocket::IPv4Protocol ||
             address.protocol() == QAbstractSocket::IPv6Protocol))
        {
            list.append(part);
        }
        else
        {
            LOG(ERROR) << "Invalid IP address" << part << "in" << key;
        }
    }

    if (list.isEmpty())
        LOG(ERROR) << "White list" << key << "holds no valid address: no peer of this kind is admitted";

    return list;
}

} // namespace router
