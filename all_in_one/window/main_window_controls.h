// Small helpers the main window's pages share to show stored values in their controls.

#ifndef ALL_IN_ONE_WINDOW_MAIN_WINDOW_CONTROLS_H
#define ALL_IN_ONE_WINDOW_MAIN_WINDOW_CONTROLS_H

#include <QComboBox>

namespace main_window {

// Selects the item carrying |value|; false, with no item selected, when none carries it.
inline bool showItem(QComboBox* list, int value)
{
    const int index = list->findData(value);
    list->setCurrentIndex(index);
    return index >= 0;
}

} // namespace main_window

#endif // ALL_IN_ONE_WINDOW_MAIN_WINDOW_CONTROLS_H
