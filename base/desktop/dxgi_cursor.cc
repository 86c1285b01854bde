#include "base/desktop/dxgi_cursor.h"

#include "base/desktop/mouse_cursor.h"

namespace base {

DxgiCursor::DxgiCursor() = default;
DxgiCursor::~DxgiCursor() = default;

MouseCursor* DxgiCursor::mouseCursor()
{
    if (!shape_)
        return nullptr;
    mouse_cursor_ = std::move(shape_);
    return mouse_cursor_.get();
}

void DxgiCursor::setPendingShape(std::unique_ptr<MouseCursor> shape)
{
    shape_ = std::move(shape);
}

} // namespace base
