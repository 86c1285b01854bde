// The console's settings store: window states and remembered choices of the address-book tab
// and its dialogs, in the program's JSON settings format, user scope, "kelto"/"console".
// A fresh object is made for each read or write; GUI thread only.

#ifndef CONSOLE_CONSOLE_SETTINGS_H
#define CONSOLE_CONSOLE_SETTINGS_H

#include <QSettings>

#include <memory>

namespace console {

std::unique_ptr<QSettings> consoleSettings();

// The directory where the save dialog starts ("LastDirectory"; the home directory by default).
QString lastDirectory();
void setLastDirectory(const QString& directory);

} // namespace console

#endif // CONSOLE_CONSOLE_SETTINGS_H
