// Cursor state of the damage capturer, filled by the duplicator controller on every capture:
// the position in frame coordinates and on the desktop, and a new shape when it changed.
// Threading: the capture thread.

#ifndef BASE_DESKTOP_DXGI_CURSOR_H
#define BASE_DESKTOP_DXGI_CURSOR_H

#include <QPoint>

#include <memory>

namespace base {

class MouseCursor;

class DxgiCursor
{
public:
    DxgiCursor();
    ~DxgiCursor();

    // The new shape when one arrived since the last call, else null. Owned by this object.
    MouseCursor* mouseCursor();

    // Called by the controller.
    void setPendingShape(std::unique_ptr<MouseCursor> shape);
    void setPosition(const QPoint& position) { position_ = position; }
    void setScreenPosition(const QPoint& position) { screen_position_ = position; }

    const QPoint& position() const { return position_; }
    const QPoint& screenPosition() const { return screen_position_; }

    uint64_t serial() const { return serial_; }
    bool hasSerial() const { return has_serial_; }
    void setSerial(uint64_t serial) { serial_ = serial; has_serial_ = true; }

private:
    std::unique_ptr<MouseCursor> shape_;
    QPoint position_;
    QPoint screen_position_;
    std::unique_ptr<MouseCursor> mouse_cursor_;
    uint64_t serial_ = 0;
    bool has_serial_ = false;
};

} // namespace base

#endif // BASE_DESKTOP_DXGI_CURSOR_H
