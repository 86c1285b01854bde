// Moves the all-in-one settings file between computers: export copies it to a file the user
// chose, import copies a chosen file over it. The copy goes through the program's JSON settings
// format (flattened to key paths and written again), so the result is always an indented JSON
// object; top-level values keep their names as they stand, slashes included. Used by the host
// configuration dialog; every function shows its own message boxes, parented to |parent|, and
// returns true on success.
//
// A source that is empty or whose top level is not an object is refused like a damaged one:
// copying it would wipe every setting (the accounts among them) and report success. The target
// is written through a temporary file and a rename, so it is either the old file or the whole
// new one.
//
// Threading: GUI thread (modal message boxes).

#ifndef HOST_UI_SETTINGS_UTIL_H
#define HOST_UI_SETTINGS_UTIL_H

#include <QCoreApplication>
#include <QString>

class QWidget;

namespace host {

class SettingsUtil
{
    Q_DECLARE_TR_FUNCTIONS(SettingsUtil)

public:
    static bool copySettings(const QString& source_path, const QString& target_path,
                             QWidget* parent);
    static bool importSettings(const QString& path, QWidget* parent);
    static bool exportSettings(const QString& path, QWidget* parent);

private:
    SettingsUtil() = delete;
};

} // namespace host

#endif // HOST_UI_SETTINGS_UTIL_H
