// One tab of the settings page. A tab shows a copy of the settings file in its controls, stores
// them back into one and names what Reset puts into the keys its controls show. Its controls
// that apply at once write the window's own settings and save them through the hook the page
// hands every tab; what acts on the window itself (language, theme, the host switch, the
// password buttons, forgetting the history) the tab signals instead.
//
// A new tab is a class of its own (settings_<name>_tab.*) and one line in the page's list.
// GUI thread only.

#ifndef ALL_IN_ONE_WINDOW_SETTINGS_TAB_H
#define ALL_IN_ONE_WINDOW_SETTINGS_TAB_H

#include <QJsonValue>
#include <QList>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class AllInOneSettings;
class QJsonObject;
class QSpinBox;

namespace kelto {

// Helpers the tabs share to show stored values.
namespace settings_controls {

// Blocks the signals of |controls| for its life: values shown from the settings run no handler.
class Blockers
{
public:
    explicit Blockers(std::initializer_list<QObject*> controls);

private:
    std::vector<QSignalBlocker> blockers_;
};

// Shows |value| in |spin|; false when the box cannot hold it (it then shows the nearest bound).
bool showNumber(QSpinBox* spin, int value);

// The value at the dotted |path| of the settings tree, with the file's type rules.
int treeInt(const QJsonObject& tree, const char* path, int fallback);
bool treeBool(const QJsonObject& tree, const char* path, bool fallback);
QString treeString(const QJsonObject& tree, const char* path, const QString& fallback);

// A message of |icon| over |parent| for the person: through |messenger| (the window's, which
// tests redirect) when one is set, else in a message box.
using Messenger =
    std::function<void(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)>;
void showMessage(const Messenger& messenger, QMessageBox::Icon icon, QWidget* parent, const QString& title,
                 const QString& text);

} // namespace settings_controls

class SettingsTab : public QWidget
{
    Q_OBJECT

public:
    ~SettingsTab() override;

    // One key of the settings file and its default value.
    using Default = std::pair<QString, QJsonValue>;
    // Writes the window's settings to their file; false when it could not (the window has then
    // told the person).
    using SaveNow = std::function<bool()>;

    using QWidget::show;
    // Shows |settings| in the controls without running their handlers.
    virtual void show(const AllInOneSettings& settings) = 0;
    // Writes the controls into |settings|; a control that could not show its stored value (and
    // that the person has not changed since) keeps that value. False when a value could not be
    // stored (it is then left as it was).
    virtual bool store(AllInOneSettings* settings) const = 0;
    // What Reset puts into the keys this tab's controls show, in the order they are shown.
    virtual QList<Default> defaults() const = 0;

    // The window's settings that the controls applying at once write, and how they are saved.
    // |settings| is borrowed and must outlive the tab. Unset, such a control writes nothing.
    void setApplyNow(AllInOneSettings* settings, SaveNow save_now);
    // Where the tab's messages for the person go; unset, a message box.
    void setMessenger(settings_controls::Messenger messenger) { messenger_ = std::move(messenger); }

protected:
    explicit SettingsTab(QWidget* parent);

    // The window's settings (null until setApplyNow()) and their save; false when not saved.
    AllInOneSettings* liveSettings() const { return live_settings_; }
    bool saveNow() const;
    // Writes |value| at the dotted |path| of the window's settings and saves them at once.
    bool applyNow(const QString& path, const QJsonValue& value);
    // Runs |write| on the window's settings and saves them at once; false when not saved.
    template <class Write>
    bool applyNow(Write write)
    {
        if (!live_settings_)
            return false;
        write(live_settings_);
        return saveNow();
    }
    void message(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) const;

private:
    AllInOneSettings* live_settings_ = nullptr;
    SaveNow save_now_;
    settings_controls::Messenger messenger_;

    Q_DISABLE_COPY_MOVE(SettingsTab)
};

} // namespace kelto

#endif // ALL_IN_ONE_WINDOW_SETTINGS_TAB_H
