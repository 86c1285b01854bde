#include "all_in_one/window/settings_general_tab.h"

#include "all_in_one/window/all_in_one_settings.h"
#include "base/sequence_checker.h"

#include "ui_settings_general_tab.h"

#include <QSignalBlocker>

#include <initializer_list>

namespace kelto {

namespace {

// The languages in list order: code and display name.
struct LanguageItem
{
    const char* code;
    const char* name;
};
const LanguageItem kLanguages[] = {
    { "zh_CN", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Chinese (China)") },
    { "zh_TW", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Chinese (Taiwan)") },
    { "cs", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Czech") },
    { "da", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Danish") },
    { "nl", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Dutch") },
    { "en", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "English") },
    { "fi", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Finnish") },
    { "fr", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "French") },
    { "de", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "German") },
    { "el", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Greek") },
    { "he", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Hebrew") },
    { "hu", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Hungarian") },
    { "it", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Italian") },
    { "nb", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Norwegian Bokmål") },
    { "fa", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Persian") },
    { "pl", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Polish") },
    { "pt", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Portuguese") },
    { "pt_BR", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Portuguese (Brazil)") },
    { "ru", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Russian") },
    { "es", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Spanish") },
    { "sv", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Swedish") },
    { "tr", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Turkish") },
    { "uk", QT_TRANSLATE_NOOP("kelto::SettingsGeneralTab", "Ukrainian") },
};

} // namespace

using settings_controls::showNumber;
using settings_controls::treeBool;
using settings_controls::treeString;

SettingsGeneralTab::SettingsGeneralTab(QWidget* parent)
    : SettingsTab(parent),
      ui_(std::make_unique<Ui::SettingsGeneralTab>())
{
    ui_->setupUi(this);
    for (const LanguageItem& language : kLanguages)
        ui_->languageList->addItem(tr(language.name), QString::fromLatin1(language.code));
    ui_->themeList->addItem(tr("Light"), 0);
    ui_->themeList->addItem(tr("Dark"), 1);
    ui_->themeList->addItem(tr("System"), 2);

    connect(ui_->languageList, &QComboBox::currentIndexChanged, this, [this](int index) {
        unshown_.removeAll(ui_->languageList);
        Q_EMIT sig_languageChanged(index);
    });
    connect(ui_->themeList, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index <= 2)
            Q_EMIT sig_themeChanged(index);
    });
    connect(ui_->routerEnabledBox, &QCheckBox::toggled, this, [this](bool checked) {
        updateRouterFieldsEnabled();
        applyNow(QStringLiteral("general.router.enabled"), checked);
    });
    // A control changed by the person writes its own value from then on.
    for (QSpinBox* spin : { ui_->routerPortSpin, ui_->updateFrequencySpin })
        connect(spin, &QSpinBox::valueChanged, this, [this, spin]() { unshown_.removeAll(spin); });
    for (QLineEdit* edit : { ui_->routerPasswordEdit, ui_->routerPublicKeyEdit })
        connect(edit, &QLineEdit::textEdited, this, [this, edit]() { unshown_.removeAll(edit); });
}

SettingsGeneralTab::~SettingsGeneralTab() = default;

QComboBox* SettingsGeneralTab::languageList() const { return ui_->languageList; }
QLabel* SettingsGeneralTab::routerStatusLabel() const { return ui_->routerStatusLabel; }

void SettingsGeneralTab::showTheme(int theme)
{
    DCHECK_ON_OWN_THREAD(this);
    const QSignalBlocker blocker(ui_->themeList);
    ui_->themeList->setCurrentIndex(theme >= 0 && theme <= 2 ? theme : 0);
}

void SettingsGeneralTab::show(const AllInOneSettings& settings)
{
    DCHECK_ON_OWN_THREAD(this);
    const QJsonObject& tree = settings.tree();
    QList<QObject*> unshown;
    {
        // None of the handlers runs for values that come from the settings.
        const settings_controls::Blockers blockers{
            ui_->languageList, ui_->routerEnabledBox, ui_->routerAddressEdit, ui_->routerPortSpin,
            ui_->routerUserEdit, ui_->routerPasswordEdit, ui_->routerPublicKeyEdit, ui_->checkUpdatesBox,
            ui_->autoUpdateBox, ui_->updateFrequencySpin, ui_->updateServerEdit
        };

        int language = ui_->languageList->findData(settings.locale());
        if (language < 0)
        {
            unshown.append(ui_->languageList);
            language = ui_->languageList->findData(QStringLiteral("en"));
        }
        ui_->languageList->setCurrentIndex(language);

        ui_->routerEnabledBox->setChecked(settings.isRouterEnabled());
        ui_->routerAddressEdit->setText(settings.routerAddress());
        if (!showNumber(ui_->routerPortSpin, settings.routerPort()))
            unshown.append(ui_->routerPortSpin);
        ui_->routerUserEdit->setText(settings.routerUserName());
        const QString password = settings.routerPassword();
        ui_->routerPasswordEdit->setText(password);
        if (password.isEmpty() && !treeString(tree, "general.router.client_auth.password", QString()).isEmpty())
            unshown.append(ui_->routerPasswordEdit);
        const QString key_text = QString::fromLatin1(settings.routerPublicKey().toHex());
        ui_->routerPublicKeyEdit->setText(key_text);
        if (key_text != treeString(tree, "general.router.host_console_auth.public_key", QString()))
            unshown.append(ui_->routerPublicKeyEdit);

        ui_->checkUpdatesBox->setChecked(settings.checkUpdates());
        ui_->autoUpdateBox->setChecked(treeBool(tree, "general.update.auto_update", true));
        if (!showNumber(ui_->updateFrequencySpin, settings.updateCheckFrequency()))
            unshown.append(ui_->updateFrequencySpin);
        ui_->updateServerEdit->setText(settings.updateServer());
    }
    unshown_ = unshown;
    updateRouterFieldsEnabled();
}

bool SettingsGeneralTab::store(AllInOneSettings* settings) const
{
    DCHECK_ON_OWN_THREAD(this);
    auto shown = [this](QObject* control) { return !unshown_.contains(control); };

    if (shown(ui_->languageList))
        settings->setLocale(ui_->languageList->currentData().toString());
    settings->setTheme(ui_->themeList->currentIndex());
    settings->setValue(QStringLiteral("general.router.enabled"), ui_->routerEnabledBox->isChecked());
    settings->setValue(QStringLiteral("general.router.address"), ui_->routerAddressEdit->text());
    if (shown(ui_->routerPortSpin))
        settings->setValue(QStringLiteral("general.router.port"), ui_->routerPortSpin->value());
    settings->setRouterUserName(ui_->routerUserEdit->text());
    // The password is sealed anew on every store and the key shows in another form than it may be
    // stored in: each is written only when the field says something else.
    bool password_stored = true;
    const QString current_password = settings->routerPassword();
    const bool password_unreadable =
        current_password.isEmpty() &&
        !treeString(settings->tree(), "general.router.client_auth.password", QString()).isEmpty();
    if (shown(ui_->routerPasswordEdit) &&
        (ui_->routerPasswordEdit->text() != current_password || password_unreadable))
    {
        password_stored = settings->setRouterPassword(ui_->routerPasswordEdit->text());
    }
    if (shown(ui_->routerPublicKeyEdit) &&
        ui_->routerPublicKeyEdit->text() != QString::fromLatin1(settings->routerPublicKey().toHex()))
    {
        settings->setRouterPublicKey(ui_->routerPublicKeyEdit->text().toLatin1());
    }
    settings->setCheckUpdates(ui_->checkUpdatesBox->isChecked());
    settings->setValue(QStringLiteral("general.update.auto_update"), ui_->autoUpdateBox->isChecked());
    settings->setValue(QStringLiteral("general.update.update_server"), ui_->updateServerEdit->text());
    if (shown(ui_->updateFrequencySpin))
    {
        settings->setValue(QStringLiteral("general.update.check_frequency_days"),
                           ui_->updateFrequencySpin->value());
    }
    return password_stored;
}

QList<SettingsTab::Default> SettingsGeneralTab::defaults() const
{
    return {
        { QStringLiteral("general.locale"), QStringLiteral("en") },
        { QStringLiteral("general.router.enabled"), false },
        { QStringLiteral("general.router.address"), QString() },
        { QStringLiteral("general.router.port"), 8060 },
        { QStringLiteral("general.router.client_auth.username"), QString() },
        { QStringLiteral("general.router.client_auth.password"), QString() },
        { QStringLiteral("general.router.host_console_auth.public_key"), QString() },
        { QStringLiteral("general.update.check_updates"), true },
        { QStringLiteral("general.update.auto_update"), false },
        { QStringLiteral("general.update.update_server"), QString() },
        { QStringLiteral("general.update.check_frequency_days"), 7 },
    };
}

void SettingsGeneralTab::updateRouterFieldsEnabled()
{
    DCHECK_ON_OWN_THREAD(this);
    const bool enabled = ui_->routerEnabledBox->isChecked();
    for (QWidget* field : std::initializer_list<QWidget*>{ ui_->routerAddressEdit, ui_->routerPortSpin,
                                                           ui_->routerUserEdit, ui_->routerPasswordEdit,
                                                           ui_->routerPublicKeyEdit })
    {
        field->setEnabled(enabled);
    }
}

} // namespace kelto
