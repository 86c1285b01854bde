// The arithmetic of the desktop window's view of the remote screen, without a window: the size
// the picture is shown at (a fixed scale in percent, or fitted to the window keeping its shape),
// the remote point under a local pointer position, and the step by which the view scrolls while
// the pointer rests near an edge. DesktopSessionWindow keeps one and feeds it the sizes Qt gives;
// a plain value, usable on any thread.

#ifndef CLIENT_DESKTOP_DESKTOP_VIEWPORT_H
#define CLIENT_DESKTOP_DESKTOP_VIEWPORT_H

#include <QPoint>
#include <QSize>

#include <optional>

namespace client {

class DesktopViewport
{
public:
    // The scale of a picture fitted to the window.
    static constexpr int kFitToWindow = -1;
    // Auto-scroll: pixels per step, and the band along each edge where the pointer scrolls.
    static constexpr int kScrollStep = 10;
    static constexpr int kScrollBand = 80;

    DesktopViewport() = default;
    // |scale| in percent of the remote screen, or kFitToWindow.
    DesktopViewport(const QSize& source, int scale) : source_(source), scale_(scale) {}

    const QSize& source() const { return source_; }
    int scale() const { return scale_; }
    bool fitsToWindow() const { return scale_ == kFitToWindow; }
    // False until the remote screen's size is known.
    bool hasSource() const { return source_.width() >= 1 && source_.height() >= 1; }

    // The area the picture is shown in: |scale| percent of the source, or |window| when fitting.
    QSize targetSize(const QSize& window) const;
    // The desktop widget's size: the source scaled into targetSize(|window|), keeping its shape.
    QSize desktopSize(const QSize& window) const;

    // The remote point under |pos| of a desktop widget of |widget| showing a frame of |frame|;
    // nullopt when either size is empty.
    static std::optional<QPoint> mapToRemote(const QPoint& pos, const QSize& widget,
                                             const QSize& frame);

    // The scroll step for a pointer at |pointer| within the |visible| part of the scroll area
    // over a desktop widget of |desktop|: kScrollStep towards an edge the pointer is within
    // kScrollBand of, in each direction where the desktop is larger than what is visible;
    // zero elsewhere.
    static QPoint autoScrollStep(const QPoint& pointer, const QSize& visible,
                                 const QSize& desktop);

private:
    QSize source_;
    int scale_ = kFitToWindow;
};

} // namespace client

#endif // CLIENT_DESKTOP_DESKTOP_VIEWPORT_H
