// A cursor shape: ARGB pixels (4 bytes each, rows top-down, no padding), its size, hot spot and
// the dpi of the screen it was taken from. A value type; crosses threads as
// std::shared_ptr<MouseCursor>. A moved-from cursor is left in the default state.

#ifndef BASE_DESKTOP_MOUSE_CURSOR_H
#define BASE_DESKTOP_MOUSE_CURSOR_H

#include <QByteArray>
#include <QMetaType>
#include <QPoint>
#include <QSize>

#include <memory>

namespace base {

class MouseCursor
{
public:
    MouseCursor() = default;
    MouseCursor(QByteArray&& image, const QSize& size, const QPoint& hotspot,
                const QPoint& dpi = QPoint(kDefaultDpi, kDefaultDpi));
    MouseCursor(const MouseCursor& other) = default;
    MouseCursor& operator=(const MouseCursor& other) = default;
    MouseCursor(MouseCursor&& other) noexcept;
    MouseCursor& operator=(MouseCursor&& other) noexcept;
    ~MouseCursor() = default;

    static constexpr int kDefaultDpi = 96;

    // A cursor described by another process: refuses (error log, null) unless the size is
    // positive and at most 512 × 512, the hot spot lies inside it and |image| holds exactly
    // 4 × width × height bytes.
    static std::unique_ptr<MouseCursor> createChecked(QByteArray image, const QSize& size,
                                                      const QPoint& hotspot, const QPoint& dpi);

    const QByteArray& constImage() const { return image_; }
    QByteArray& image() { return image_; }
    const QSize& size() const { return size_; }
    int width() const { return size_.width(); }
    int height() const { return size_.height(); }
    const QPoint& hotSpot() const { return hotspot_; }
    int hotSpotX() const { return hotspot_.x(); }
    int hotSpotY() const { return hotspot_.y(); }
    const QPoint& constDpi() const { return dpi_; }
    void setDpi(const QPoint& dpi) { dpi_ = dpi; }

    bool isValid() const;

    bool equals(const MouseCursor& other) const;
    bool operator==(const MouseCursor& other) const { return equals(other); }

private:
    QByteArray image_;
    QSize size_ = QSize(-1, -1);
    QPoint hotspot_;
    QPoint dpi_;
};

} // namespace base

Q_DECLARE_METATYPE(base::MouseCursor)
Q_DECLARE_METATYPE(std::shared_ptr<base::MouseCursor>)

#endif // BASE_DESKTOP_MOUSE_CURSOR_H
