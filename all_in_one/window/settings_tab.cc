#include "all_in_one/window/settings_tab.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "base/sequence_checker.h"
#include "host/settings_tree.h"

#include <QSpinBox>

namespace kelto {

namespace settings_controls {

Blockers::Blockers(std::initializer_list<QObject*> controls)
{
    blockers_.reserve(controls.size());
    for (QObject* control : controls)
        blockers_.emplace_back(control);
}

bool showNumber(QSpinBox* spin, int value)
{
    spin->setValue(value);
    return spin->value() == value;
}

namespace {

QStringList pathOf(const char* path)
{
    return QString::fromLatin1(path).split(QLatin1Char('.'));
}

} // namespace

int treeInt(const QJsonObject& tree, const char* path, int fallback)
{
    return host::settings_tree::intAt(tree, pathOf(path), fallback);
}

bool treeBool(const QJsonObject& tree, const char* path, bool fallback)
{
    return host::settings_tree::boolAt(tree, pathOf(path), fallback);
}

QString treeString(const QJsonObject& tree, const char* path, const QString& fallback)
{
    return host::settings_tree::stringAt(tree, pathOf(path), fallback);
}

void showMessage(const Messenger& messenger, QMessageBox::Icon icon, QWidget* parent, const QString& title,
                 const QString& text)
{
    if (messenger)
    {
        messenger(icon, parent, title, text);
        return;
    }
    switch (icon)
    {
        case QMessageBox::Critical: QMessageBox::critical(parent, title, text); break;
        case QMessageBox::Information: QMessageBox::information(parent, title, text); break;
        default: QMessageBox::warning(parent, title, text); break;
    }
}

} // namespace settings_controls

SettingsTab::SettingsTab(QWidget* parent)
    : QWidget(parent)
{
}

SettingsTab::~SettingsTab() = default;

void SettingsTab::setApplyNow(AllInOneSettings* settings, SaveNow save_now)
{
    DCHECK_ON_OWN_THREAD(this);
    live_settings_ = settings;
    save_now_ = std::move(save_now);
}

bool SettingsTab::saveNow() const
{
    return save_now_ && save_now_();
}

bool SettingsTab::applyNow(const QString& path, const QJsonValue& value)
{
    DCHECK_ON_OWN_THREAD(this);
    if (!live_settings_)
        return false;
    live_settings_->setValue(path, value);
    return saveNow();
}

void SettingsTab::message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) const
{
    settings_controls::showMessage(messenger_, icon, parent, title, text);
}

} // namespace kelto
