// The bytes a key sends to the shell's terminal, as an "xterm-256color" terminal sends them:
// arrows, Home and End (in the application form once a program asked for it), Insert, Delete,
// Page Up and Down, F1 to F12 (with modifiers as xterm writes them), Ctrl with a letter or a
// symbol as a control byte, Alt as Meta (ESC before the key's bytes), and text in UTF-8. The
// shell window's terminal mode sends each key press through it.
//
// Threading: any thread.

#ifndef CLIENT_TOOLS_TERMINAL_KEYS_H
#define CLIENT_TOOLS_TERMINAL_KEYS_H

#include <QByteArray>
#include <QString>

namespace client {

class TerminalKeys
{
public:
    // |key| a Qt::Key, |text| what the key types (may be empty); |application_cursor_keys|
    // whether the program asked for the application form of the cursor keys. Empty when the
    // key sends nothing (a modifier alone, a key a terminal has no code for).
    static QByteArray bytes(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                            bool application_cursor_keys);
};

} // namespace client

#endif // CLIENT_TOOLS_TERMINAL_KEYS_H
