#include "client/tools/terminal_keys.h"

#include <gtest/gtest.h>

namespace client {
namespace {

TEST(TerminalKeysTest, KeysSendWhatTheTerminalSends)
{
    constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
    constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
    constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
    constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
    struct Case
    {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool application;
        QByteArray bytes;
    } const cases[] = {
        { "up", Qt::Key_Up, kNone, "", false, "\x1b[A" },
        { "down, application form", Qt::Key_Down, kNone, "", true, "\x1bOB" },
        { "right", Qt::Key_Right, kNone, "", false, "\x1b[C" },
        { "left, application form", Qt::Key_Left, kNone, "", true, "\x1bOD" },
        { "ctrl+left", Qt::Key_Left, kCtrl, "", true, "\x1b[1;5D" },
        { "shift+up", Qt::Key_Up, kShift, "", false, "\x1b[1;2A" },
        { "home", Qt::Key_Home, kNone, "", false, "\x1b[H" },
        { "end, application form", Qt::Key_End, kNone, "", true, "\x1bOF" },
        { "insert", Qt::Key_Insert, kNone, "", false, "\x1b[2~" },
        { "delete", Qt::Key_Delete, kNone, "", false, "\x1b[3~" },
        { "page up", Qt::Key_PageUp, kNone, "", false, "\x1b[5~" },
        { "page down", Qt::Key_PageDown, kNone, "", true, "\x1b[6~" },
        { "shift+page down", Qt::Key_PageDown, kShift, "", false, "\x1b[6;2~" },
        { "F1", Qt::Key_F1, kNone, "", false, "\x1bOP" },
        { "F4", Qt::Key_F4, kNone, "", false, "\x1bOS" },
        { "ctrl+F2", Qt::Key_F2, kCtrl, "", false, "\x1b[1;5Q" },
        { "F5", Qt::Key_F5, kNone, "", false, "\x1b[15~" },
        { "F10", Qt::Key_F10, kNone, "", false, "\x1b[21~" },
        { "F11", Qt::Key_F11, kNone, "", false, "\x1b[23~" },
        { "F12", Qt::Key_F12, kNone, "", false, "\x1b[24~" },
        { "enter", Qt::Key_Return, kNone, "\r", false, "\r" },
        { "keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", false, "\r" },
        { "backspace", Qt::Key_Backspace, kNone, "\b", false, "\x7f" },
        { "ctrl+backspace", Qt::Key_Backspace, kCtrl, "", false, "\x08" },
        { "tab", Qt::Key_Tab, kNone, "\t", false, "\t" },
        { "shift+tab", Qt::Key_Backtab, kShift, "", false, "\x1b[Z" },
        { "escape", Qt::Key_Escape, kNone, "\x1b", false, "\x1b" },
        { "ctrl+c", Qt::Key_C, kCtrl, "", false, "\x03" },
        { "ctrl+c with its text", Qt::Key_C, kCtrl, "\x03", false, "\x03" },
        { "ctrl+d", Qt::Key_D, kCtrl, "", false, "\x04" },
        { "ctrl+r", Qt::Key_R, kCtrl, "", false, "\x12" },
        { "ctrl+z", Qt::Key_Z, kCtrl, "", false, "\x1a" },
        { "ctrl+space", Qt::Key_Space, kCtrl, " ", false, QByteArray(1, '\0') },
        { "ctrl+[", Qt::Key_BracketLeft, kCtrl, "", false, "\x1b" },
        { "ctrl+\\", Qt::Key_Backslash, kCtrl, "", false, "\x1c" },
        { "ctrl+]", Qt::Key_BracketRight, kCtrl, "", false, "\x1d" },
        { "ctrl+_", Qt::Key_Underscore, kCtrl, "", false, "\x1f" },
        { "alt+f", Qt::Key_F, kAlt, "f", false, "\x1b" "f" },
        { "alt+ctrl+x", Qt::Key_X, kAlt | kCtrl, "", false, "\x1b\x18" },
        { "alt+backspace", Qt::Key_Backspace, kAlt, "", false, "\x1b\x7f" },
        { "alt+enter", Qt::Key_Return, kAlt, "\r", false, "\x1b\r" },
        { "text", Qt::Key_A, kNone, "a", false, "a" },
        { "shifted text", Qt::Key_A, kShift, "A", false, "A" },
        { "non-ASCII text", Qt::Key_Eacute, kNone, QString::fromUtf8("é"), false, "\xc3\xa9" },
        { "a modifier alone", Qt::Key_Shift, kShift, "", false, "" },
        { "a key without a code", Qt::Key_Print, kNone, "", false, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalKeys::bytes(c.key, c.modifiers, c.text, c.application), c.bytes);
    }
}

} // namespace
} // namespace client
