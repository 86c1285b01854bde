#include "client/client_settings.h"

#include "base/json_settings_format.h"
#include "base/sys/store_file.h"
#include "client/config.h"

#include <QLocale>
#include <QStandardPaths>

namespace client {

namespace {

const char kDefaultUpdateServer[] = "https://update.kelto.net";

} // namespace

ClientSettings::ClientSettings()
    : settings_(base::JsonSettingsFormat::format(), QSettings::UserScope,
                QStringLiteral("kelto"), QStringLiteral("client"))
{
    // Nothing else.
}

ClientSettings::~ClientSettings() = default;

QString ClientSettings::fileName() const
{
    return settings_.fileName();
}

QString ClientSettings::readProblem() const
{
    QByteArray content;
    QString error;
    if (base::sys::readStoreFile(fileName(), &content, &error) == base::sys::StoreRead::FAILED)
        return error;
    return QString();
}

bool ClientSettings::sync()
{
    return base::JsonSettingsFormat::sync(settings_);
}

int ClientSettings::scale() const
{
    const int scale = settings_.value(QStringLiteral("Desktop/Scale"), -1).toInt();
    switch (scale)
    {
        case -1:
        case 50:
        case 60:
        case 70:
        case 80:
        case 90:
        case 100:
            return scale;
        default:
            return 100;
    }
}

void ClientSettings::setScale(int scale)
{
    settings_.setValue(QStringLiteral("Desktop/Scale"), scale);
}

bool ClientSettings::autoScrolling() const
{
    return settings_.value(QStringLiteral("Desktop/AutoScrolling"), true).toBool();
}

void ClientSettings::setAutoScrolling(bool enable)
{
    settings_.setValue(QStringLiteral("Desktop/AutoScrolling"), enable);
}

bool ClientSettings::sendKeyCombinations() const
{
    return settings_.value(QStringLiteral("Desktop/SendKeyCombinations"), true).toBool();
}

void ClientSettings::setSendKeyCombinations(bool enable)
{
    settings_.setValue(QStringLiteral("Desktop/SendKeyCombinations"), enable);
}

QString ClientSettings::recordingPath() const
{
    return settings_.value(QStringLiteral("Desktop/RecordingPath"), defaultRecordingPath())
        .toString();
}

void ClientSettings::setRecordingPath(const QString& path)
{
    settings_.setValue(QStringLiteral("Desktop/RecordingPath"), path);
}

bool ClientSettings::recordSessions() const
{
    return settings_.value(QStringLiteral("Desktop/RecordSessions"), false).toBool();
}

void ClientSettings::setRecordSessions(bool enable)
{
    settings_.setValue(QStringLiteral("Desktop/RecordSessions"), enable);
}

bool ClientSettings::toolBarPinned() const
{
    return settings_.value(QStringLiteral("Desktop/ToolBarPinned"), false).toBool();
}

void ClientSettings::setToolBarPinned(bool enable)
{
    settings_.setValue(QStringLiteral("Desktop/ToolBarPinned"), enable);
}

bool ClientSettings::pauseVideo() const
{
    return settings_.value(QStringLiteral("Desktop/PauseVideo"), true).toBool();
}

void ClientSettings::setPauseVideo(bool enable)
{
    settings_.setValue(QStringLiteral("Desktop/PauseVideo"), enable);
}

bool ClientSettings::pauseAudio() const
{
    return settings_.value(QStringLiteral("Desktop/PauseAudio"), true).toBool();
}

void ClientSettings::setPauseAudio(bool enable)
{
    settings_.setValue(QStringLiteral("Desktop/PauseAudio"), enable);
}

bool ClientSettings::waitForHost() const
{
    return settings_.value(QStringLiteral("Desktop/WaitForHost"), true).toBool();
}

void ClientSettings::setWaitForHost(bool enable)
{
    settings_.setValue(QStringLiteral("Desktop/WaitForHost"), enable);
}

QString ClientSettings::locale() const
{
    return settings_.value(QStringLiteral("Locale"), QLocale::system().bcp47Name()).toString();
}

void ClientSettings::setLocale(const QString& locale)
{
    settings_.setValue(QStringLiteral("Locale"), locale);
}

QStringList ClientSettings::addressList() const
{
    return settings_.value(QStringLiteral("AddressList")).toStringList();
}

void ClientSettings::setAddressList(const QStringList& list)
{
    settings_.setValue(QStringLiteral("AddressList"), list);
}

uint32_t ClientSettings::sessionType() const
{
    return settings_.value(QStringLiteral("SessionType"), 1u).toUInt();
}

void ClientSettings::setSessionType(uint32_t session_type)
{
    settings_.setValue(QStringLiteral("SessionType"), session_type);
}

proto::desktop::Config ClientSettings::desktopManageConfig() const
{
    return readDesktopConfig(QStringLiteral("DesktopManageConfig"), &defaultDesktopManageConfig);
}

void ClientSettings::setDesktopManageConfig(const proto::desktop::Config& config)
{
    writeDesktopConfig(QStringLiteral("DesktopManageConfig"), config);
}

proto::desktop::Config ClientSettings::desktopViewConfig() const
{
    return readDesktopConfig(QStringLiteral("DesktopViewConfig"), &defaultDesktopViewConfig);
}

void ClientSettings::setDesktopViewConfig(const proto::desktop::Config& config)
{
    writeDesktopConfig(QStringLiteral("DesktopViewConfig"), config);
}

bool ClientSettings::checkUpdates() const
{
    return settings_.value(QStringLiteral("CheckUpdates"), true).toBool();
}

void ClientSettings::setCheckUpdates(bool check)
{
    settings_.setValue(QStringLiteral("CheckUpdates"), check);
}

QString ClientSettings::updateServer() const
{
    return settings_.value(QStringLiteral("UpdateServer"), defaultUpdateServer())
        .toString()
        .toLower();
}

void ClientSettings::setUpdateServer(const QString& server)
{
    settings_.setValue(QStringLiteral("UpdateServer"), server);
}

QByteArray ClientSettings::updatePublisherKey() const
{
    return settings_.value(QStringLiteral("UpdatePublisherKey")).toString().toUtf8();
}

void ClientSettings::setUpdatePublisherKey(const QByteArray& key_pem)
{
    settings_.setValue(QStringLiteral("UpdatePublisherKey"), QString::fromUtf8(key_pem));
}

bool ClientSettings::isOneTimePasswordChecked() const
{
    return settings_.value(QStringLiteral("OneTimePasswordChecked"), false).toBool();
}

void ClientSettings::setOneTimePasswordChecked(bool checked)
{
    settings_.setValue(QStringLiteral("OneTimePasswordChecked"), checked);
}

QByteArray ClientSettings::routerManagerState() const
{
    return settings_.value(QStringLiteral("RouterManagerState")).toByteArray();
}

void ClientSettings::setRouterManagerState(const QByteArray& state)
{
    settings_.setValue(QStringLiteral("RouterManagerState"), state);
}

QString ClientSettings::displayName() const
{
    return settings_.value(QStringLiteral("DisplayName")).toString();
}

void ClientSettings::setDisplayName(const QString& display_name)
{
    settings_.setValue(QStringLiteral("DisplayName"), display_name);
}

QByteArray ClientSettings::fileManagerWindowGeometry() const
{
    return settings_.value(QStringLiteral("FileManager/WindowGeometry")).toByteArray();
}

void ClientSettings::setFileManagerWindowGeometry(const QByteArray& geometry)
{
    settings_.setValue(QStringLiteral("FileManager/WindowGeometry"), geometry);
}

QByteArray ClientSettings::fileManagerWindowState() const
{
    return settings_.value(QStringLiteral("FileManager/WindowState")).toByteArray();
}

void ClientSettings::setFileManagerWindowState(const QByteArray& state)
{
    settings_.setValue(QStringLiteral("FileManager/WindowState"), state);
}

// static
QString ClientSettings::defaultUpdateServer()
{
    return QString::fromLatin1(kDefaultUpdateServer);
}

// static
QString ClientSettings::defaultRecordingPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) +
           QStringLiteral("/Kelto");
}

proto::desktop::Config ClientSettings::readDesktopConfig(
    const QString& key, proto::desktop::Config (*make_default)()) const
{
    const QByteArray buffer = settings_.value(key).toByteArray();
    if (!buffer.isEmpty())
    {
        proto::desktop::Config config;
        if (config.ParseFromArray(buffer.constData(), int(buffer.size())))
            return config;
    }
    return make_default();
}

void ClientSettings::writeDesktopConfig(const QString& key, const proto::desktop::Config& config)
{
    settings_.setValue(key, QByteArray::fromStdString(config.SerializeAsString()));
}

} // namespace client
