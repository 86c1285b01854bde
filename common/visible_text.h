// How text that a peer names is shown: a process, service, session or user name, a computer
// name, a value of the system information, a title. A peer chooses these bytes, so they must not
// be able to pass for something else on the screen.
//
// visibleText: characters that would not show or would show something else (controls,
// bidirectional overrides, embeddings, isolates and marks, zero-width and other format
// characters, separators other than the plain space) are written as "\u{XXXX}", so that
// "\u202Egnp.exe" never reads as "exe.png" and "x\0y" never as "xy". Everything else, right-to-left
// letters included, stays as it is.
//
// isolatedText: for text where right-to-left runs are legitimate (a chat message, a name within
// a sentence): each line that holds a right-to-left character or a directional control is
// wrapped in a first-strong isolate, so that its direction and any override in it end with the
// line and cannot reorder what surrounds it; other lines, which cannot, stay as they are. A
// closing isolate without its opening one in the same line is escaped, since it would end the
// wrapping early.
//
// Callable from any thread.

#ifndef COMMON_VISIBLE_TEXT_H
#define COMMON_VISIBLE_TEXT_H

#include <QString>

namespace common {

// |text| with every character that would not show as itself escaped as "\u{XXXX}".
QString visibleText(const QString& text);

// |text| with each line (split at "\n") that could reorder its surroundings isolated.
QString isolatedText(const QString& text);

} // namespace common

#endif // COMMON_VISIBLE_TEXT_H
