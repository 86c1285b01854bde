#include "base/desktop/mouse_cursor.h"

#include "base/logging.h"

#include <utility>

namespace base {

MouseCursor::MouseCursor(QByteArray&& image, const QSize& size, const QPoint& hotspot,
                         const QPoint& dpi)
    : image_(std::move(image)),
      size_(size),
      hotspot_(hotspot),
      dpi_(dpi)
{
    // Nothing else.
}

MouseCursor::MouseCursor(MouseCursor&& other) noexcept
{
    *this = std::move(other);
}

MouseCursor& MouseCursor::operator=(MouseCursor&& other) noexcept
{
    if (this != &other)
    {
        image_ = std::exchange(other.image_, QByteArray());
        size_ = std::exchange(other.size_, QSize(-1, -1));
        hotspot_ = std::exchange(other.hotspot_, QPoint());
        dpi_ = std::exchange(other.dpi_, QPoint());
    }
    return *this;
}

// static
std::unique_ptr<MouseCursor> MouseCursor::createChecked(QByteArray image, const QSize& size,
                                                        const QPoint& hotspot,
                                                        const QPoint& dpi)
{
    constexpr int kMaxSide = 512;
    if (size.width() <= 0 || size.height() <= 0 ||
        size.width() > kMaxSide || size.height() > kMaxSide)
    {
        LOG(ERROR) << "Invalid cursor size:" << size;
        return nullptr;
    }

    if (hotspot.x() < 0 || hotspot.y() < 0 ||
        hotspot.x() >= size.width() || hotspot.y() >= size.height())
    {
        LOG(ERROR) << "Invalid cursor hot spot:" << hotspot;
        return nullptr;
    }

    const qsizetype expected = static_cast<qsizetype>(size.width()) * size.height() * 4;
    if (image.size() != expected)
    {
        LOG(ERROR) << "Invalid cursor data size:" << image.size() << "expected:" << expected;
        return nullptr;
    }

    return std::make_unique<MouseCursor>(std::move(image), size, hotspot, dpi);
}

bool MouseCursor::isValid() const
{
    return size_.width() > 0 && size_.height() > 0 &&
           image_.size() == static_cast<qsizetype>(size_.width()) * size_.height() * 4;
}

bool MouseCursor::equals(const MouseCursor& other) const
{
    return size_ == other.size_ && hotspot_ == other.hotspot_ && image_ == other.image_;
}

} // namespace base
