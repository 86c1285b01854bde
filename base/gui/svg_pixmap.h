// SVG icons drawn at the size a widget asks for, from embedded resources (":/img/…") or files.
// Both functions need a running GuiApplication and the GUI thread (QPixmap).

#ifndef BASE_GUI_SVG_PIXMAP_H
#define BASE_GUI_SVG_PIXMAP_H

#include <QByteArray>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace base {

// The whole content of the SVG file at |path|; empty (after an error log) when the application
// is not a GuiApplication, the file cannot be opened or it is empty.
QByteArray svgData(const QString& path);

// The SVG at |path| drawn over a transparent pixmap of |size|; a null pixmap when there is no
// SVG data.
QPixmap svgPixmap(const QString& path, const QSize& size);

} // namespace base

#endif // BASE_GUI_SVG_PIXMAP_H
