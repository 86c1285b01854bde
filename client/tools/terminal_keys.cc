#include "client/tools/terminal_keys.h"

namespace client {

namespace {

// The control byte Ctrl makes of a key, or -1 when it makes none.
int controlByte(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    switch (key)
    {
        case Qt::Key_At:
        case Qt::Key_Space:
        case Qt::Key_2:
            return 0x00;
        case Qt::Key_BracketLeft:
        case Qt::Key_3:
            return 0x1b;
        case Qt::Key_Backslash:
        case Qt::Key_4:
            return 0x1c;
        case Qt::Key_BracketRight:
        case Qt::Key_5:
            return 0x1d;
        case Qt::Key_AsciiCircum:
        case Qt::Key_6:
            return 0x1e;
        case Qt::Key_Underscore:
        case Qt::Key_Minus:
        case Qt::Key_Slash:
        case Qt::Key_7:
            return 0x1f;
        case Qt::Key_Question:
        case Qt::Key_8:
            return 0x7f;
        default:
            return -1;
    }
}

} // namespace

// static
QByteArray TerminalKeys::bytes(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                               bool application_cursor_keys)
{
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    // xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4.
    const int modifier = 1 + (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);

    // Cursor keys: "CSI 1 ; m X" with modifiers, else "SS3 X" in the application form, else
    // "CSI X".
    auto cursor_key = [&](char letter) -> QByteArray {
        if (modifier > 1)
            return QByteArrayLiteral("\x1b[1;") + QByteArray::number(modifier) + letter;
        return QByteArray(application_cursor_keys ? "\x1bO" : "\x1b[") + letter;
    };
    auto tilde_key = [&](int number) -> QByteArray {
        QByteArray bytes = QByteArrayLiteral("\x1b[") + QByteArray::number(number);
        if (modifier > 1)
            bytes += ';' + QByteArray::number(modifier);
        return bytes + '~';
    };
    auto function_key = [&](char letter) -> QByteArray {
        if (modifier > 1)
            return QByteArrayLiteral("\x1b[1;") + QByteArray::number(modifier) + letter;
        return QByteArrayLiteral("\x1bO") + letter;
    };

    switch (key)
    {
        case Qt::Key_Up: return cursor_key('A');
        case Qt::Key_Down: return cursor_key('B');
        case Qt::Key_Right: return cursor_key('C');
        case Qt::Key_Left: return cursor_key('D');
        case Qt::Key_Home: return cursor_key('H');
        case Qt::Key_End: return cursor_key('F');
        case Qt::Key_Insert: return tilde_key(2);
        case Qt::Key_Delete: return tilde_key(3);
        case Qt::Key_PageUp: return tilde_key(5);
        case Qt::Key_PageDown: return tilde_key(6);
        case Qt::Key_F1: return function_key('P');
        case Qt::Key_F2: return function_key('Q');
        case Qt::Key_F3: return function_key('R');
        case Qt::Key_F4: return function_key('S');
        case Qt::Key_F5: return tilde_key(15);
        case Qt::Key_F6: return tilde_key(17);
        case Qt::Key_F7: return tilde_key(18);
        case Qt::Key_F8: return tilde_key(19);
        case Qt::Key_F9: return tilde_key(20);
        case Qt::Key_F10: return tilde_key(21);
        case Qt::Key_F11: return tilde_key(23);
        case Qt::Key_F12: return tilde_key(24);
        case Qt::Key_Backtab: return QByteArrayLiteral("\x1b[Z");
        case Qt::Key_Tab:
            if (shift)
                return QByteArrayLiteral("\x1b[Z");
            break;
        default:
            break;
    }

    const QByteArray meta = alt ? QByteArrayLiteral("\x1b") : QByteArray();
    switch (key)
    {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A terminal's Enter: the host's terminal reads it as the end of a line.
            return meta + '\r';
        case Qt::Key_Backspace:
            return meta + (ctrl ? '\x08' : '\x7f');
        case Qt::Key_Tab:
            return meta + '\t';
        case Qt::Key_Escape:
            return meta + '\x1b';
        default:
            break;
    }

    if (ctrl)
    {
        const int control = controlByte(key);
        if (control >= 0)
            return meta + static_cast<char>(control);
    }
    if (text.isEmpty())
        return QByteArray();
    // A platform that puts the control byte in the text has said it already above; other
    // text that is not printable (a modifier's own press) sends nothing.
    if (text.size() == 1 && text.at(0).unicode() < 0x20)
        return ctrl ? meta + text.toLatin1() : QByteArray();
    return meta + text.toUtf8();
}

} // namespace client
