#include "common/ui/window_place.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace common {

namespace {

QMargins measuredFrame(const QWidget* window)
{
    if (!window || !window->isVisible())
        return QMargins();
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

QSize frameSize(const QMargins& frame)
{
    return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

QScreen* screenOf(const QWidget* window)
{
    if (window)
    {
        if (QScreen* screen = window->screen())
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

// Shrinks |window| to what |area| holds with |frame| around it, not below its minimum size.
void shrinkInto(QWidget* window, const QRect& area, const QMargins& frame)
{
    const QSize room = (area.size() - frameSize(frame)).expandedTo(window->minimumSize());
    const QSize size = window->size().boundedTo(room);
    if (size != window->size())
        window->resize(size);
}

void centreInside(QWidget* window, const QRect& area, const QPoint& centre)
{
    // Placed at the size it opens with: one never resized takes its size hint when shown.
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    const QMargins frame = windowFrame(window);
    shrinkInto(window, area, frame);
    // A top-level window's position is that of its frame.
    window->move(placedInside(area, window->size() + frameSize(frame), centre));
}

} // namespace

QMargins windowFrame(const QWidget* window)
{
    const QMargins own = measuredFrame(window);
    if (!own.isNull())
        return own;
    // Before it is mapped a window has no frame yet; the window manager draws the same one around
    // each of this program's windows, so a shown one tells it.
    for (const QWidget* other : QApplication::topLevelWidgets())
    {
        const QMargins frame = measuredFrame(other);
        if (!frame.isNull() && other->windowType() == Qt::Window)
            return frame;
    }
    // None shown yet: as tall a title bar as the common desktops draw (37 px and a border), so
    // that the estimate errs toward a window that fits.
    return QMargins(1, 38, 1, 1);
}

QPoint placedInside(const QRect& area, const QSize& outer, const QPoint& centre)
{
    QPoint corner(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2);
    corner.setX(std::max(area.left(), std::min(corner.x(), area.left() + area.width() - outer.width())));
    corner.setY(std::max(area.top(), std::min(corner.y(), area.top() + area.height() - outer.height())));
    return corner;
}

void placeOver(QWidget* window, const QWidget* origin)
{
    if (!window || window->isVisible())
        return;
    const QWidget* over = origin ? origin->window() : nullptr;
    QScreen* screen = screenOf(over);
    if (!screen)
        return;
    window->setScreen(screen);
    const QRect area = screen->availableGeometry();
    // A window that was never placed lies at the screen's corner: the screen's centre then.
    const bool placed = over && (over->isVisible() || over->testAttribute(Qt::WA_Moved));
    const QPoint centre = placed ? over->frameGeometry().center() : area.center();
    centreInside(window, area, centre);
}

void fitOnScreen(QWidget* window, QScreen* screen)
{
    if (!window || !screen)
        return;
    const QRect area = screen->availableGeometry();
    centreInside(window, area, area.center());
}

} // namespace common
