#include "all_in_one/window/all_in_one_settings.h"

#include "base/logging.h"
#include "base/proto_helpers.h"
#include "base/sys/machine_data_protection.h"
#include "base/sys/store_file.h"
#include "client/config.h"
#include "host/settings_tree.h"
#include "host/system_settings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {

const char kDateFormat[] = "yyyy-MM-dd";

// Reads the file as a JSON object; nullopt when it cannot be opened or is not one.
std::optional<QJsonObject> readObject(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QString systemLocaleName()
{
    return QLocale::system().name().replace(QLatin1Char('-'), QLatin1Char('_'));
}

proto::desktop::Config configFrom(const QString& text, proto::desktop::Config fallback)
{
    if (text.isEmpty())
        return fallback;
    const QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    proto::desktop::Config config;
    if (bytes.isEmpty() || !config.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size())))
        return fallback;
    return config;
}

} // namespace

const char AllInOneSettings::kDefaultUpdateServer[] = "https://update.kelto.org";
const char AllInOneSettings::kDefaultRouterAddress[] = "127.0.0.1";

AllInOneSettings::AllInOneSettings()
    : AllInOneSettings(host::SystemSettings::defaultFilePath())
{
}

AllInOneSettings::AllInOneSettings(const QString& file_path)
    : file_path_(file_path)
{
    load();
    loadConnectionStats();
}

AllInOneSettings::~AllInOneSettings() = default;

// static
QJsonObject AllInOneSettings::defaultTree()
{
    QJsonObject tree;
    auto put = [&tree](const char* path, const QJsonValue& value) {
        host::settings_tree::setAt(tree, QString::fromLatin1(path).split(QLatin1Char('.')), value);
    };

    put("version", QStringLiteral("1.0"));

    put("general.locale", systemLocaleName());
    put("general.start_with_windows", false);
    put("general.theme", 0);
    put("general.router.enabled", false);
    put("general.router.address", QString::fromLatin1(kDefaultRouterAddress));
    put("general.router.port", kDefaultRouterPort);
    put("general.router.client_auth.username", QStringLiteral("admin"));
    put("general.router.host_console_auth.public_key", QString());
    put("general.update.check_updates", true);
    put("general.update.update_server", QString::fromLatin1(kDefaultUpdateServer));
    put("general.update.auto_update", true);
    put("general.update.check_frequency_days", 7);

    put("client.session_type", 1);
    put("client.address_list", QJsonArray());
    put("client.one_time_password_checked", false);
    put("client.display_name", QString());
    put("client.desktop.auto_scrolling", true);
    put("client.desktop.pause_audio", true);
    put("client.desktop.pause_video", true);
    put("client.desktop.scale", -1);
    put("client.desktop.send_key_combinations", true);
    put("client.desktop.toolbar_pinned", true);
    put("client.desktop_manage_config", QString());
    put("client.desktop_view_config", QString());
    put("client.file_manager.window_geometry", QString());
    put("client.file_manager.window_state", QString());
    put("client.router_manager_state", QString());

    put("host.tcp_port", 8050);
    put("host.one_time_sessions", 127);
    put("host.security.password_protection.enabled", false);
    put("host.security.password_protection.hash", QString());
    put("host.security.password_protection.salt", QString());
    put("host.security.one_time_password.enabled", true);
    put("host.security.one_time_password.length", 8);
    put("host.security.one_time_password.expire_ms", 300000);
    put("host.security.one_time_password.characters", 7);
    put("host.security.connect_confirmation.enabled", false);
    put("host.security.connect_confirmation.no_user_action", 0);
    put("host.security.connect_confirmation.auto_confirmation_interval_ms", 0);
    put("host.security.preferred_video_capturer", 0);
    put("host.users", QJsonArray());
    put("host.advanced.disable_shutdown", false);

    put("console.session_type", 1);
    put("console.ui.toolbar", true);
    put("console.ui.statusbar", true);
    put("console.ui.minimize_to_tray", false);
    put("console.ui.always_show_tray_icon", false);
    put("console.ui.show_icons_in_menus", true);
    put("console.ui.large_icons", false);
    put("console.address_book.last_directory", QString());
    put("console.address_book.recent_open_enabled", true);
    put("console.address_book.recent_open", QJsonArray());
    put("console.address_book.pinned_files", QJsonArray());
    put("console.address_book.state", QString());
    put("console.fast_connect", QJsonObject());
    put("console.ui_state.window_geometry", QString());
    put("console.ui_state.window_state", QString());
    put("console.ui_state.computer_dialog_geometry", QString());
    put("console.ui_state.computer_dialog_state", QString());
    put("console.ui_state.computer_group_dialog_geometry", QString());
    put("console.ui_state.address_book_dialog_geometry", QString());
    return tree;
}

void AllInOneSettings::load()
{
    load_failed_ = false;
    changed_.clear();

    if (!QFileInfo::exists(file_path_))
    {
        root_ = defaultTree();
        // A new file takes the packaged router over the built-in one.
        if (const std::optional<QJsonObject> router = packagedRouter())
            host::settings_tree::setAt(root_, { QStringLiteral("general"), QStringLiteral("router") }, *router);
        save();
        return;
    }

    QJsonObject object;
    if (base::sys::readJsonObjectFile(file_path_, &object) != base::sys::StoreRead::OK)
    {
        // Logged with the file and the cause. An ordinary user's window cannot read the machine's
        // file; the packaged router beside it is readable by all and is the router the host
        // links to.
        root_ = QJsonObject();
        load_failed_ = true;
        applyPackagedRouter(root_);
        return;
    }
    root_ = object;
    applyPackagedRouter(root_);
}

void AllInOneSettings::reload()
{
    load();
}

std::optional<QJsonObject> AllInOneSettings::packagedRouter() const
{
    const std::optional<QJsonObject> defaults = readObject(
        QFileInfo(file_path_).absolutePath() + QLatin1Char('/') +
        QLatin1String(host::SystemSettings::kRouterDefaultsFileName));
    if (!defaults)
        return std::nullopt;
    const QJsonObject router =
        defaults->value(QStringLiteral("general")).toObject().value(QStringLiteral("router")).toObject();
    const QJsonValue address = router.value(QStringLiteral("address"));
    if (!address.isString() || address.toString().isEmpty())
        return std::nullopt;
    return router;
}

void AllInOneSettings::applyPackagedRouter(QJsonObject& tree) const
{
    // The rule of the host's reader: a file that names no router uses the packaged one, in memory
    // only, so the window shows and connects through the router the host links to.
    if (tree.value(QStringLiteral("general")).toObject().contains(QStringLiteral("router")))
        return;
    if (const std::optional<QJsonObject> router = packagedRouter())
        host::settings_tree::setAt(tree, { QStringLiteral("general"), QStringLiteral("router") }, *router);
}

bool AllInOneSettings::save()
{
    // The file is the machine's: an ordinary user's window may not write it, and often not even
    // read it (it holds the host's accounts). Such a window keeps its changes in memory, still
    // marked as changed, and tries nothing; a file it cannot read is never replaced by the few
    // keys it set.
    QString reason;
    if (!host::SystemSettings::mayWrite(file_path_, &reason))
    {
        if (!unwritable_logged_)
        {
            LOG(ERROR) << qPrintable(QStringLiteral("Settings not saved, %1; changes are kept for this run:").arg(reason))
                       << file_path_;
            unwritable_logged_ = true;
        }
        return false;
    }
    if (QFile readable(file_path_); readable.exists() && !readable.open(QIODevice::ReadOnly))
    {
        LOG(WARNING) << "Settings not saved, the file is not readable by this user:" << file_path_;
        return false;
    }

    // Only the keys set since the last load or save are written, laid over the file as it is now:
    // what another writer (the host settings, a host interface, another user's window) stored in
    // the meantime stays.
    QJsonObject disk;
    QString error;
    base::sys::StoreRead state = base::sys::readJsonObjectFile(file_path_, &disk, &error);
    if (state == base::sys::StoreRead::FAILED && QFileInfo(file_path_).isFile() && QFileInfo(file_path_).size() == 0)
        state = base::sys::StoreRead::ABSENT;  // An empty file holds nothing to lose.
    if (state == base::sys::StoreRead::FAILED)
    {
        // A hand edit with a trailing comma still holds the host's accounts and seed key: the few
        // keys this window set are no reason to lose them.
        LOG(ERROR) << "Settings not saved: the file" << file_path_ << "cannot be used (" << error
                   << ") and is not replaced; repair or remove it. Changes are kept for this run";
        return false;
    }
    QJsonObject copy;
    if (state == base::sys::StoreRead::OK)
    {
        copy = disk;
        // A router key set on a file that names no router is laid over the packaged router, not
        // over nothing.
        for (const QString& path : changed_)
        {
            if (path.startsWith(QLatin1String("general.router")))
            {
                applyPackagedRouter(copy);
                break;
            }
        }
        for (const QString& path : changed_)
        {
            const QStringList keys = path.split(QLatin1Char('.'));
            host::settings_tree::setAt(copy, keys, host::settings_tree::valueAt(root_, keys));
        }
    }
    else
    {
        // No file: what this copy holds.
        copy = root_;
    }

    if (!host::SystemSettings::writeFile(file_path_, copy))
    {
        LOG(WARNING) << "Failed to save config file:" << file_path_;
        return false;
    }

    // Memory and disk agree again.
    root_ = copy;
    applyPackagedRouter(root_);
    load_failed_ = false;
    changed_.clear();
    return true;
}

void AllInOneSettings::setValue(const QString& path, const QJsonValue& value)
{
    const QStringList keys = path.split(QLatin1Char('.'));
    if (host::settings_tree::valueAt(root_, keys) == value)
        return;
    host::settings_tree::setAt(root_, keys, value);
    if (!changed_.contains(path))
        changed_.append(path);
}

QJsonValue AllInOneSettings::valueAt(const QString& path) const
{
    return host::settings_tree::valueAt(root_, path.split(QLatin1Char('.')));
}

bool AllInOneSettings::readBool(const QString& path, bool fallback) const
{
    return host::settings_tree::boolAt(root_, path.split(QLatin1Char('.')), fallback);
}

int AllInOneSettings::readInt(const QString& path, int fallback) const
{
    return host::settings_tree::intAt(root_, path.split(QLatin1Char('.')), fallback);
}

QString AllInOneSettings::readString(const QString& path, const QString& fallback) const
{
    return host::settings_tree::stringAt(root_, path.split(QLatin1Char('.')), fallback);
}

bool AllInOneSettings::checkUpdates() const { return readBool(QStringLiteral("general.update.check_updates"), true); }
void AllInOneSettings::setCheckUpdates(bool enable) { setValue(QStringLiteral("general.update.check_updates"), enable); }

QString AllInOneSettings::updateServer() const
{
    return readString(QStringLiteral("general.update.update_server"), QString::fromLatin1(kDefaultUpdateServer));
}

int AllInOneSettings::updateCheckFrequency() const
{
    return readInt(QStringLiteral("general.update.check_frequency_days"), 7);
}

qint64 AllInOneSettings::lastUpdateCheck() const
{
    const QJsonValue value = valueAt(QStringLiteral("general.update.last_check"));
    if (value.isDouble())
        return static_cast<qint64>(value.toDouble());
    if (value.isString())
    {
        bool ok = false;
        const qint64 number = value.toString().toLongLong(&ok);
        return ok ? number : 0;
    }
    return 0;
}

void AllInOneSettings::setLastUpdateCheck(qint64 msecs)
{
    setValue(QStringLiteral("general.update.last_check"), QJsonValue(msecs));
}

bool AllInOneSettings::autoScrolling() const { return readBool(QStringLiteral("client.desktop.auto_scrolling"), true); }
void AllInOneSettings::setAutoScrolling(bool enable) { setValue(QStringLiteral("client.desktop.auto_scrolling"), enable); }
bool AllInOneSettings::pauseAudio() const { return readBool(QStringLiteral("client.desktop.pause_audio"), true); }
void AllInOneSettings::setPauseAudio(bool enable) { setValue(QStringLiteral("client.desktop.pause_audio"), enable); }
bool AllInOneSettings::pauseVideo() const { return readBool(QStringLiteral("client.desktop.pause_video"), true); }
void AllInOneSettings::setPauseVideo(bool enable) { setValue(QStringLiteral("client.desktop.pause_video"), enable); }
int AllInOneSettings::scale() const { return readInt(QStringLiteral("client.desktop.scale"), -1); }
void AllInOneSettings::setScale(int scale) { setValue(QStringLiteral("client.desktop.scale"), scale); }
bool AllInOneSettings::sendKeyCombinations() const { return readBool(QStringLiteral("client.desktop.send_key_combinations"), true); }
void AllInOneSettings::setSendKeyCombinations(bool enable) { setValue(QStringLiteral("client.desktop.send_key_combinations"), enable); }
bool AllInOneSettings::toolbarPinned() const { return readBool(QStringLiteral("client.desktop.toolbar_pinned"), true); }
void AllInOneSettings::setToolbarPinned(bool enable) { setValue(QStringLiteral("client.desktop.toolbar_pinned"), enable); }

proto::desktop::Config AllInOneSettings::desktopManageConfig() const
{
    return configFrom(readString(QStringLiteral("client.desktop_manage_config"), QString()),
                      client::defaultDesktopManageConfig());
}

void AllInOneSettings::setDesktopManageConfig(const proto::desktop::Config& config)
{
    setValue(QStringLiteral("client.desktop_manage_config"),
             QString::fromLatin1(base::protoToBytes(config).toBase64()));
}

proto::desktop::Config AllInOneSettings::desktopViewConfig() const
{
    return configFrom(readString(QStringLiteral("client.desktop_view_config"), QString()),
                      client::defaultDesktopViewConfig());
}

void AllInOneSettings::setDesktopViewConfig(const proto::desktop::Config& config)
{
    setValue(QStringLiteral("client.desktop_view_config"),
             QString::fromLatin1(base::protoToBytes(config).toBase64()));
}

QString AllInOneSettings::displayName() const { return readString(QStringLiteral("client.display_name"), QString()); }
void AllInOneSettings::setDisplayName(const QString& name) { setValue(QStringLiteral("client.display_name"), name); }
bool AllInOneSettings::oneTimePasswordChecked() const { return readBool(QStringLiteral("client.one_time_password_checked"), true); }
void AllInOneSettings::setOneTimePasswordChecked(bool checked) { setValue(QStringLiteral("client.one_time_password_checked"), checked); }
int AllInOneSettings::sessionType() const { return readInt(QStringLiteral("client.session_type"), 1); }
void AllInOneSettings::setSessionType(int session_type) { setValue(QStringLiteral("client.session_type"), session_type); }

QStringList AllInOneSettings::addressList() const
{
    QStringList list;
    for (const QJsonValue& value : valueAt(QStringLiteral("client.address_list")).toArray())
        list.append(value.toString());
    return list;
}

void AllInOneSettings::clearAddressList()
{
    setValue(QStringLiteral("client.address_list"), QJsonArray());
}

bool AllInOneSettings::alwaysShowTrayIcon() const { return readBool(QStringLiteral("console.ui.always_show_tray_icon"), false); }
bool AllInOneSettings::minimizeToTray() const { return readBool(QStringLiteral("console.ui.minimize_to_tray"), false); }
bool AllInOneSettings::showStatusBar() const { return readBool(QStringLiteral("console.ui.statusbar"), true); }
bool AllInOneSettings::showToolBar() const { return readBool(QStringLiteral("console.ui.toolbar"), true); }

bool AllInOneSettings::isFirstLaunch() const { return readBool(QStringLiteral("general.first_launch"), true); }
void AllInOneSettings::setFirstLaunch(bool first_launch) { setValue(QStringLiteral("general.first_launch"), first_launch); }

int AllInOneSettings::autoConfirm() const { return readInt(QStringLiteral("host.security.connect_confirmation.auto_confirm"), 0); }
void AllInOneSettings::setAutoConfirm(int value) { setValue(QStringLiteral("host.security.connect_confirmation.auto_confirm"), value); }
int AllInOneSettings::oneTimePasswordCharacters() const { return readInt(QStringLiteral("host.security.one_time_password.characters"), 7); }
int AllInOneSettings::oneTimePasswordExpire() const { return readInt(QStringLiteral("host.security.one_time_password.expire_ms"), 300000); }
int AllInOneSettings::oneTimePasswordLength() const { return readInt(QStringLiteral("host.security.one_time_password.length"), 8); }
int AllInOneSettings::oneTimeSessions() const { return readInt(QStringLiteral("host.one_time_sessions"), 127); }
void AllInOneSettings::setOneTimeSessions(int sessions) { setValue(QStringLiteral("host.one_time_sessions"), sessions); }
int AllInOneSettings::passwordMode() const { return readInt(QStringLiteral("host.password_mode"), 0); }

void AllInOneSettings::setPasswordMode(int mode)
{
    if (mode != passwordMode())
        setValue(QStringLiteral("host.password_mode"), mode);
}

QString AllInOneSettings::routerAddress() const
{
    return readString(QStringLiteral("general.router.address"), QString::fromLatin1(kDefaultRouterAddress));
}

bool AllInOneSettings::isRouterEnabled() const { return readBool(QStringLiteral("general.router.enabled"), false); }
int AllInOneSettings::routerPort() const { return readInt(QStringLiteral("general.router.port"), kDefaultRouterPort); }

QString AllInOneSettings::routerPassword() const
{
    if (unsealed_router_password_)
        return *unsealed_router_password_;
    const QString stored = readString(QStringLiteral("general.router.client_auth.password"),
                                      QStringLiteral(KELTO_DEFAULT_ROUTER_PASSWORD));
    // A plain value of an older file is used as it is.
    return base::sys::unprotectMachineScope(stored).value_or(stored);
}

bool AllInOneSettings::setRouterPassword(const QString& password)
{
    const QString sealed = base::sys::protectMachineScope(password);
    if (!password.isEmpty() && sealed.isEmpty())
    {
        LOG(WARNING) << "The router password is kept until the window closes, not stored: it cannot be protected";
        unsealed_router_password_ = password;
        return true;
    }
    unsealed_router_password_.reset();
    setValue(QStringLiteral("general.router.client_auth.password"), sealed);
    return true;
}

QString AllInOneSettings::routerUserName() const
{
    return readString(QStringLiteral("general.router.client_auth.username"), QStringLiteral("admin"));
}

void AllInOneSettings::setRouterUserName(const QString& name)
{
    setValue(QStringLiteral("general.router.client_auth.username"), name);
}

QByteArray AllInOneSettings::routerPublicKey() const
{
    const QString text = readString(QStringLiteral("general.router.host_console_auth.public_key"), QString());
    if (host::settings_tree::isHexKeyText(text))
        return QByteArray::fromHex(text.toLatin1());
    return QByteArray::fromBase64(text.toLatin1());
}

void AllInOneSettings::setRouterPublicKey(const QByteArray& key)
{
    setValue(QStringLiteral("general.router.host_console_auth.public_key"), QString::fromLatin1(key));
}

QString AllInOneSettings::locale() const
{
    QString name = readString(QStringLiteral("general.locale"), QString());
    if (name.isEmpty())
        name = QLocale::system().name();
    return name.replace(QLatin1Char('-'), QLatin1Char('_'));
}

void AllInOneSettings::setLocale(const QString& locale) { setValue(QStringLiteral("general.locale"), locale); }
bool AllInOneSettings::startWithWindows() const { return readBool(QStringLiteral("general.start_with_windows"), false); }
void AllInOneSettings::setStartWithWindows(bool enable) { setValue(QStringLiteral("general.start_with_windows"), enable); }
int AllInOneSettings::theme() const { return readInt(QStringLiteral("general.theme"), 0); }
void AllInOneSettings::setTheme(int theme) { setValue(QStringLiteral("general.theme"), theme); }

QJsonArray AllInOneSettings::favorites() const { return valueAt(QStringLiteral("client.favorites")).toArray(); }
void AllInOneSettings::setFavorites(const QJsonArray& favorites) { setValue(QStringLiteral("client.favorites"), favorites); }

void AllInOneSettings::addFavorite(const QString& device_id, const QString& display_name)
{
    if (isFavorite(device_id))
        return;
    QJsonArray list = favorites();
    QJsonObject entry;
    entry[QStringLiteral("device_id")] = device_id;
    entry[QStringLiteral("display_name")] = display_name;
    entry[QStringLiteral("added_at")] = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    list.append(entry);
    setFavorites(list);
}

void AllInOneSettings::removeFavorite(const QString& device_id)
{
    QJsonArray kept;
    for (const QJsonValue& value : favorites())
    {
        if (value.toObject().value(QStringLiteral("device_id")).toString() != device_id)
            kept.append(value);
    }
    setFavorites(kept);
}

bool AllInOneSettings::isFavorite(const QString& device_id) const
{
    for (const QJsonValue& value : favorites())
    {
        const QJsonValue id = value.toObject().value(QStringLiteral("device_id"));
        if (id.isString() && id.toString() == device_id)
            return true;
    }
    return false;
}

QJsonArray AllInOneSettings::connectionHistory() const
{
    return valueAt(QStringLiteral("client.connection_history")).toArray();
}

void AllInOneSettings::setConnectionHistory(const QJsonArray& history)
{
    setValue(QStringLiteral("client.connection_history"), history);
}

void AllInOneSettings::loadConnectionStats()
{
    stats_ = ConnectionStats();
    stats_.todayCount = readInt(QStringLiteral("connectionStats.todayCount"), 0);
    stats_.weekCount = readInt(QStringLiteral("connectionStats.weekCount"), 0);
    stats_.totalCount = readInt(QStringLiteral("connectionStats.totalCount"), 0);
    stats_.lastResetDate = QDate::fromString(
        readString(QStringLiteral("connectionStats.lastResetDate"), QString()), Qt::ISODate);
    stats_.lastWeekResetDate = QDate::fromString(
        readString(QStringLiteral("connectionStats.lastWeekResetDate"), QString()), Qt::ISODate);
    const QJsonObject usage = valueAt(QStringLiteral("connectionStats.computerUsage")).toObject();
    for (auto it = usage.begin(); it != usage.end(); ++it)
    {
        const QJsonValue value = it.value();
        const double number = value.isDouble() ? value.toDouble() : 0;
        stats_.computerUsage[it.key()] =
            (std::trunc(number) == number && std::abs(number) <= std::numeric_limits<int32_t>::max())
                ? static_cast<int>(number) : 0;
    }
}

void AllInOneSettings::recordConnection(const QString& computer_name)
{
    recordConnectionOn(computer_name, QDate::currentDate());
}

void AllInOneSettings::recordConnectionOn(const QString& computer_name, const QDate& today)
{
    if (today != stats_.lastResetDate)
    {
        stats_.todayCount = 0;
        stats_.lastResetDate = today;
    }
    if (!stats_.lastWeekResetDate.isValid() ||
        stats_.lastWeekResetDate.weekNumber() != today.weekNumber() ||
        stats_.lastWeekResetDate.year() != today.year())
    {
        stats_.weekCount = 0;
        stats_.lastWeekResetDate = today;
    }
    ++stats_.weekCount;
    ++stats_.todayCount;
    ++stats_.totalCount;
    if (!computer_name.isEmpty())
        ++stats_.computerUsage[computer_name];
    saveConnectionStats();
}

void AllInOneSettings::saveConnectionStats()
{
    QJsonObject object;
    object[QStringLiteral("todayCount")] = stats_.todayCount;
    object[QStringLiteral("weekCount")] = stats_.weekCount;
    object[QStringLiteral("totalCount")] = stats_.totalCount;
    object[QStringLiteral("lastResetDate")] =
        stats_.lastResetDate.isValid() ? stats_.lastResetDate.toString(QLatin1String(kDateFormat)) : QString();
    object[QStringLiteral("lastWeekResetDate")] =
        stats_.lastWeekResetDate.isValid() ? stats_.lastWeekResetDate.toString(QLatin1String(kDateFormat)) : QString();
    QJsonObject usage;
    for (const auto& [name, count] : stats_.computerUsage)
        usage[name] = count;
    object[QStringLiteral("computerUsage")] = usage;
    setValue(QStringLiteral("connectionStats"), object);
    save();
}
