#include "host/ui/settings_util.h"

#include "base/json_settings_format.h"
#include "base/logging.h"
#include "base/sys/store_file.h"
#include "host/system_settings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QAbstractButton>
#include <QMessageBox>


namespace host {

namespace {

void showWarning(QWidget* parent, const QString& text)
{
    QMessageBox::warning(parent, SettingsUtil::tr("Warning"), text, QMessageBox::Ok);
}

} // namespace

// static
bool SettingsUtil::copySettings(const QString& source_path, const QString& target_path,
                                QWidget* parent)
{
    QFileInfo source_info(source_path);
    if (!source_info.exists())
    {
        LOG(ERROR) << "Source settings file does't exist";
        showWarning(parent, tr("Source settings file does not exist."));
        return false;
    }

    LOG(INFO) << "Source settings file exist (" << source_info.size() << "bytes)";

    QByteArray content;
    if (base::sys::readStoreFile(source_path, &content) != base::sys::StoreRead::OK)
    {
        showWarning(parent, tr("Unable to open the source file."));
        return false;
    }

    // Only a JSON object is a settings file; an empty or other document would replace every
    // setting with nothing.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (content.isEmpty() || error.error != QJsonParseError::NoError || !document.isObject())
    {
        LOG(ERROR) << "Failed to read source file:" << source_path;
        showWarning(parent,
                    tr("Unable to read the source file: the file is damaged or has an unknown "
                       "format."));
        return false;
    }

    // The groups go through the settings format; a top-level value keeps its name whole, since
    // the tray window stores its language and one-time session types under top-level names that
    // hold a slash ("user/Locale"), and splitting them would hide both after an import.
    QVariantMap tree;
    const QJsonObject root = document.object();
    for (auto it = root.constBegin(); it != root.constEnd(); ++it)
    {
        QSettings::SettingsMap map;
        base::JsonSettingsFormat::readObject(QJsonObject{ { it.key(), it.value() } }, QString(), map);
        for (auto value = map.constBegin(); value != map.constEnd(); ++value)
        {
            const QStringList path = it.value().isObject() ? value.key().split(QLatin1Char('/'))
                                                           : QStringList{ value.key() };
            base::JsonSettingsFormat::insertValue(tree, path, value.value());
        }
    }

    LOG(INFO) << "File read successfully:" << source_path;

    const bool target_exists = QFileInfo::exists(target_path);
    if (target_exists)
    {
        QMessageBox question(QMessageBox::Warning, tr("Warning"),
                             tr("The existing settings will be overwritten. Continue?"),
                             QMessageBox::Yes | QMessageBox::No, parent);
        question.button(QMessageBox::Yes)->setText(tr("Yes"));
        question.button(QMessageBox::No)->setText(tr("No"));
        if (question.exec() != QMessageBox::Yes)
        {
            LOG(INFO) << "Copy settings canceled by user";
            return false;
        }
        LOG(INFO) << "Target settings file already exist and will be overwritten";
    }
    else
    {
        LOG(INFO) << "Target settings file does't exist. New file will be created";
    }

    // The file holds the host's accounts: readable by owner and group only, from the first
    // byte on, and in the group of the file it replaces.
    base::sys::StoreWriteOptions options;
    options.mode = 0660;
    options.keep_group = true;
    const QByteArray written =
        QJsonDocument(QJsonObject::fromVariantMap(tree)).toJson(QJsonDocument::Indented);
    if (QString cause; !base::sys::mayCreateBeside(target_path, &cause))
    {
        LOG(ERROR) << "Unable to open target file:" << target_path << ":" << cause;
        showWarning(parent, tr("Unable to open the target file."));
        return false;
    }
    if (!base::sys::writeStoreFile(target_path, written, options))
    {
        LOG(ERROR) << "Failed to write destination file:" << target_path;
        showWarning(parent, tr("Unable to write the target file."));
        return false;
    }

    LOG(INFO) << "File written successfully:" << target_path;
    return true;
}

// static
bool SettingsUtil::importSettings(const QString& path, QWidget* parent)
{
    if (!copySettings(path, SystemSettings::defaultFilePath(), parent))
        return false;

    QMessageBox::information(parent, tr("Information"),
                             tr("The configuration was successfully imported."), QMessageBox::Ok);
    return true;
}

// static
bool SettingsUtil::exportSettings(const QString& path, QWidget* parent)
{
    if (!copySettings(SystemSettings::defaultFilePath(), path, parent))
        return false;

    QMessageBox::information(parent, tr("Information"),
                             tr("The configuration was successfully exported."), QMessageBox::Ok);
    return true;
}

} // namespace host
