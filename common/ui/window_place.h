// Where a new top-level window opens: over the window a person opened it from, whole inside the
// free area of the screen that window is on, so that it appears where the person looks rather
// than where the window manager puts windows it knows nothing of. Every tool window, session
// window and dialog that is not placed by its own rule goes through here before it is shown.
// GUI thread.

#ifndef COMMON_UI_WINDOW_PLACE_H
#define COMMON_UI_WINDOW_PLACE_H

#include <QMargins>

class QPoint;
class QRect;
class QScreen;
class QSize;
class QWidget;

namespace common {

// Centres |window| (its frame included) over |origin|'s frame and moves it inside the free area
// of |origin|'s screen; a window larger than that area is first made smaller, down to its
// minimum size. Without an origin (or with one that is not a window yet) the window is centred
// on the screen it would open on. A window already shown keeps its place.
void placeOver(QWidget* window, const QWidget* origin);

// Makes |window| as small as the free area of |screen| needs (frame included, never below its
// minimum size) and centres it there: a main window whose size was chosen for larger screens.
void fitOnScreen(QWidget* window, QScreen* screen);

// The frame the window manager draws around |window|: measured once it has been shown, else
// estimated (before a window is mapped, its frame is unknown).
QMargins windowFrame(const QWidget* window);

// The top-left corner, frame included, of a window of |outer| size centred on |centre| and
// moved whole inside |area|; when it is larger than |area|, its top-left corner is kept inside
// (the title bar stays reachable).
QPoint placedInside(const QRect& area, const QSize& outer, const QPoint& centre);

} // namespace common

#endif // COMMON_UI_WINDOW_PLACE_H
