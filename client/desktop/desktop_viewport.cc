#include "client/desktop/desktop_viewport.h"

#include <algorithm>

namespace client {

QSize DesktopViewport::targetSize(const QSize& window) const
{
    if (fitsToWindow())
        return window;
    return QSize(int(double(scale_ * source_.width()) / 100.0),
                 int(double(scale_ * source_.height()) / 100.0));
}

QSize DesktopViewport::desktopSize(const QSize& window) const
{
    return source_.scaled(targetSize(window), Qt::KeepAspectRatio);
}

// static
std::optional<QPoint> DesktopViewport::mapToRemote(const QPoint& pos, const QSize& widget,
                                                   const QSize& frame)
{
    if (frame.isEmpty())
        return std::nullopt;
    const double scale = std::min(double(widget.height() * 100) / frame.height(),
                                  double(widget.width() * 100) / frame.width());
    if (!(scale > 0))
        return std::nullopt;
    return QPoint(int(double(pos.x() * 100) / scale), int(double(pos.y() * 100) / scale));
}

// static
QPoint DesktopViewport::autoScrollStep(const QPoint& pointer, const QSize& visible,
                                       const QSize& desktop)
{
    QPoint step;
    if (visible.width() < desktop.width())
    {
        if (pointer.x() > visible.width() - kScrollBand)
            step.setX(kScrollStep);
        else if (pointer.x() < kScrollBand)
            step.setX(-kScrollStep);
    }
    if (visible.height() < desktop.height())
    {
        if (pointer.y() > visible.height() - kScrollBand)
            step.setY(kScrollStep);
        else if (pointer.y() < kScrollBand)
            step.setY(-kScrollStep);
    }
    return step;
}

} // namespace client
