// The session-type box of the connect forms (the stand-alone client's window, the console's
// computer dialog and fast connect). GUI thread.

#ifndef COMMON_UI_SESSION_TYPE_BOX_H
#define COMMON_UI_SESSION_TYPE_BOX_H

class QComboBox;

namespace common {

// Fills |box| with one item per session type, in the table's order: icon, long name, the type's
// bit as user data.
void addSessionTypeItems(QComboBox* box);

} // namespace common

#endif // COMMON_UI_SESSION_TYPE_BOX_H
