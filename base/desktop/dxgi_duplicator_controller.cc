#include "base/desktop/dxgi_duplicator_controller.h"

#include "base/desktop/dxgi_cursor.h"
#include "base/desktop/frame.h"
#include "base/desktop/mouse_cursor.h"
#include "base/ipc/shared_memory.h"
#include "base/logging.h"
#include "base/sys/x11_display.h"

namespace base {

DxgiDuplicatorController::DxgiDuplicatorController(const QString& display_name)
    : display_name_(display_name)
{
    LOG(INFO) << "Ctor";
}

DxgiDuplicatorController::~DxgiDuplicatorController()
{
    LOG(INFO) << "Dtor";
    deinitialize();
}

// static
const char* DxgiDuplicatorController::resultName(Result result)
{
    switch (result)
    {
        case Result::SUCCEEDED: return "Succeeded";
        case Result::UNSUPPORTED_SESSION: return "Unsupported session";
        case Result::FRAME_PREPARATION_FAILED: return "Frame preparation failed";
        case Result::INITIALIZATION_FAILED: return "Initialization failed";
        case Result::DUPLICATION_FAILED: return "Duplication failed";
        case Result::INVALID_MONITOR_ID: return "Invalid monitor id";
    }
    return "Unknown error";
}

bool DxgiDuplicatorController::initialize()
{
    if (isInitialized())
        return true;

    if (!display_)
        display_ = sys::X11Display::open(display_name_);
    if (!display_)
    {
        LOG(ERROR) << "No D3dDevice found";
        return false;
    }

    if (!display_->startDamage())
    {
        LOG(ERROR) << "Damage tracking is not available on this display";
        LOG(ERROR) << "Cannot initialize any DxgiAdapterDuplicator instance";
        return false;
    }

    QList<sys::X11Display::Monitor> monitors;
    if (!display_->monitors(&monitors))
    {
        LOG(ERROR) << "Cannot initialize any DxgiAdapterDuplicator instance";
        return false;
    }

    QRect desktop_rect;
    QList<Output> outputs;
    for (const sys::X11Display::Monitor& monitor : std::as_const(monitors))
    {
        if (monitor.rect.isEmpty())
        {
            LOG(INFO) << "Detached output" << monitor.index << monitor.rect << "is ignored";
            continue;
        }
        Output output;
        output.device_name = monitor.name;
        output.untranslated_rect = monitor.rect;
        output.desktop_rect = monitor.rect;
        outputs.append(output);
        desktop_rect = desktop_rect.united(monitor.rect);
    }

    if (outputs.isEmpty())
    {
        LOG(ERROR) << "Cannot initialize any DxgiAdapterDuplicator instance";
        return false;
    }

    const QPoint origin = desktop_rect.topLeft();
    for (Output& output : outputs)
        output.desktop_rect.translate(-origin);
    desktop_rect_ = desktop_rect.translated(-origin);
    outputs_ = std::move(outputs);
    ++identity_;
    return true;
}

void DxgiDuplicatorController::deinitialize()
{
    desktop_rect_ = QRect();
    outputs_.clear();
    unreported_.clear();
    virtual_screen_rect_.reset();
}

int DxgiDuplicatorController::screenCount()
{
    if (!initialize())
        return 0;
    return static_cast<int>(outputs_.size());
}

bool DxgiDuplicatorController::deviceNames(QStringList* names)
{
    if (!initialize())
        return false;
    for (const Output& output : std::as_const(outputs_))
        names->append(output.device_name);
    return true;
}

void DxgiDuplicatorController::unregisterContext(DxgiFrame::Context* context)
{
    contexts_.removeAll(context);
}

void DxgiDuplicatorController::detachSegment(uint32_t segment, uint32_t pixmap, int /* owner */)
{
    if (!display_)
        return;
    display_->freePixmap(pixmap);
    display_->detachSharedMemory(segment);
}

void DxgiDuplicatorController::setupContext(DxgiFrame::Context* context)
{
    if (context->controller_id == identity_ && context->regions.size() == outputs_.size())
        return;

    context->regions.clear();
    for (const Output& output : std::as_const(outputs_))
        context->regions.append(QRegion(QRect(QPoint(0, 0), output.desktop_rect.size())));
    if (!contexts_.contains(context))
        contexts_.append(context);
    context->controller_id = identity_;
}

void DxgiDuplicatorController::distributeDamage()
{
    QRegion damage;
    if (!display_->takeDamage(&damage) || damage.isEmpty())
        return;

    for (qsizetype i = 0; i < outputs_.size(); ++i)
    {
        const Output& output = outputs_.at(i);
        const QRegion part = damage.intersected(output.untranslated_rect)
                                 .translated(-output.untranslated_rect.topLeft());
        if (part.isEmpty())
            continue;

        for (DxgiFrame::Context* context : std::as_const(contexts_))
        {
            if (context->controller_id == identity_ && i < context->regions.size())
                context->regions[i] += part;
        }
        if (i < unreported_.size())
            unreported_[i] += part;
    }
}

bool DxgiDuplicatorController::copyRect(DxgiFrame* frame, const QPoint& frame_origin,
                                        const QRect& dest)
{
    Frame* target = frame->frame();
    const int width = target->size().width();
    const size_t stride = static_cast<size_t>(target->stride());

    // Without pixmaps in shared memory, nearly full-width changes still go straight from the
    // server into the frame's memory as whole rows: a few extra pixels are cheaper than the
    // second copy that any other way takes.
    if (frame->segment() && static_cast<int64_t>(dest.width()) * 5 >= static_cast<int64_t>(width) * 4)
    {
        const QRect band(frame_origin.x(), frame_origin.y() + dest.top(), width, dest.height());
        if (display_->blitToSharedMemory(frame->segment(), stride * static_cast<size_t>(dest.top()), band))
        {
            last_copied_bytes_ += stride * static_cast<size_t>(dest.height());
            return true;
        }
    }

    if (!display_->blit(dest.translated(frame_origin), target->frameDataAtPos(dest.topLeft()),
                        target->stride()))
    {
        return false;
    }
    // Into the private buffer of the connection, then into the frame.
    last_copied_bytes_ += 2 * static_cast<size_t>(dest.width()) * dest.height() * 4;
    return true;
}

bool DxgiDuplicatorController::copyRegion(DxgiFrame* frame, const QPoint& frame_origin,
                                          const QRegion& dest)
{
    if (dest.isEmpty())
        return true;

    // The server copies each rectangle in place, with the frame's stride: one write per pixel.
    if (frame->pixmap())
    {
        if (!display_->copyToPixmap(frame->pixmap(), dest.translated(frame_origin), frame_origin))
            return false;
        for (const QRect& rect : dest)
            last_copied_bytes_ += static_cast<size_t>(rect.width()) * static_cast<size_t>(rect.height()) * 4;
        return true;
    }

    for (const QRect& rect : dest)
    {
        if (!copyRect(frame, frame_origin, rect))
            return false;
    }
    return true;
}

bool DxgiDuplicatorController::duplicateOutput(int index, DxgiFrame* frame, const QPoint& offset)
{
    Output& output = outputs_[index];
    DxgiFrame::Context* context = frame->context();
    Frame* target = frame->frame();

    if (!QRect(QPoint(0, 0), target->size()).contains(QRect(offset, output.desktop_rect.size())))
        return false;

    // Everything this buffer missed, including what other buffers received since it was last
    // filled: its pixels must show the whole current screen.
    const QRegion pending = context->regions[index];
    context->regions[index] = QRegion();

    // The frame's top-left pixel on the root window.
    const QPoint frame_origin = output.untranslated_rect.topLeft() - offset;

    if (!copyRegion(frame, frame_origin, pending.translated(offset)))
    {
        // Not delivered: keep it for the next capture of this frame.
        context->regions[index] += pending;
        return false;
    }

    ++output.num_frames_captured;
    return true;
}

void DxgiDuplicatorController::updateCursor(DxgiCursor* cursor, const QPoint& frame_origin)
{
    QPoint position;
    if (display_->pointerPosition(&position))
    {
        cursor->setPosition(position - frame_origin);
        cursor->setScreenPosition(position);
    }

    sys::X11Display::CursorImage image;
    if (!display_->cursorImage(&image))
        return;
    if (cursor->hasSerial() && cursor->serial() == image.serial)
        return;

    std::unique_ptr<MouseCursor> shape = MouseCursor::createChecked(
        std::move(image.pixels), image.size, image.hotspot,
        QPoint(MouseCursor::kDefaultDpi, MouseCursor::kDefaultDpi));
    if (!shape)
        return;
    cursor->setSerial(image.serial);
    cursor->setPendingShape(std::move(shape));
}

DxgiDuplicatorController::Result DxgiDuplicatorController::duplicate(
    DxgiFrame* frame, DxgiCursor* cursor, int monitor_id)
{
    last_copied_bytes_ = 0;

    if (display_)
    {
        const QRect virtual_screen_rect = display_->rootRect();
        if (!virtual_screen_rect_.has_value())
        {
            virtual_screen_rect_ = virtual_screen_rect;
        }
        else if (*virtual_screen_rect_ != virtual_screen_rect)
        {
            deinitialize();
            virtual_screen_rect_ = virtual_screen_rect;
        }
    }

    if (!initialize())
    {
        deinitialize();
        if (succeeded_duplications_ == 0 && !display_)
        {
            LOG(ERROR) << "Current binary is running in session 0. DXGI components cannot be initialized";
            return Result::UNSUPPORTED_SESSION;
        }
        return Result::INITIALIZATION_FAILED;
    }
    if (!virtual_screen_rect_.has_value())
        virtual_screen_rect_ = display_->rootRect();

    QSize size;
    if (monitor_id < 0)
        size = desktop_rect_.size();
    else if (monitor_id < outputs_.size())
        size = outputs_.at(monitor_id).desktop_rect.size();
    else
        size = QSize(0, 0);

    if (!frame->prepare(size, monitor_id))
        return Result::FRAME_PREPARATION_FAILED;

    Frame* target = frame->frame();
    *target->updatedRegion() = QRegion();

    if (target->sharedMemory() && frame->segmentOwner() != identity_)
    {
        if (frame->segment())
        {
            display_->freePixmap(frame->pixmap());
            display_->detachSharedMemory(frame->segment());
        }
        const uint32_t segment = display_->attachSharedMemory(target->sharedMemory()->handle(),
                                                              target->sharedMemory()->size());
        // The pixmap's rows must be the frame's rows.
        const uint32_t pixmap = (target->stride() == target->size().width() * 4)
            ? display_->createSharedPixmap(segment, target->size()) : 0;
        frame->setSegment(segment, pixmap, identity_);
    }

    setupContext(frame->context());
    if (unreported_.size() != outputs_.size())
        unreported_ = QList<QRegion>(outputs_.size());
    distributeDamage();

    bool succeeded = true;
    QRegion changed;
    if (monitor_id < 0)
    {
        for (int i = 0; i < outputs_.size() && succeeded; ++i)
        {
            const QPoint offset = outputs_.at(i).desktop_rect.topLeft();
            succeeded = duplicateOutput(i, frame, offset);
            changed += unreported_.at(i).translated(offset);
        }
        if (succeeded)
        {
            target->setTopLeft(QPoint(0, 0));
            updateCursor(cursor, outputs_.at(0).untranslated_rect.topLeft() -
                                 outputs_.at(0).desktop_rect.topLeft());
        }
    }
    else if (monitor_id < outputs_.size())
    {
        succeeded = duplicateOutput(monitor_id, frame, QPoint(0, 0));
        changed = unreported_.at(monitor_id);
        if (succeeded)
        {
            const Output& output = outputs_.at(monitor_id);
            target->setTopLeft(output.desktop_rect.topLeft());
            updateCursor(cursor, output.untranslated_rect.topLeft());
        }
    }
    else
    {
        succeeded = false;
    }

    if (succeeded)
    {
        // Each change is reported by exactly one frame: the first one captured after it. The
        // consumer already holds everything earlier, whichever buffer brought it. A frame of
        // another geometry than the previous one starts the picture afresh.
        const ReportedGeometry geometry{identity_, monitor_id, target->size()};
        if (last_reported_ != geometry)
            *target->updatedRegion() = QRegion(QRect(QPoint(0, 0), target->size()));
        else
            *target->updatedRegion() = changed.intersected(QRect(QPoint(0, 0), target->size()));
        last_reported_ = geometry;
        for (QRegion& region : unreported_)
            region = QRegion();

        ++succeeded_duplications_;
        return Result::SUCCEEDED;
    }

    if (monitor_id < outputs_.size())
    {
        deinitialize();
        LOG(ERROR) << "Unable to duplicate frame";
        return Result::DUPLICATION_FAILED;
    }

    LOG(ERROR) << "Invalid monitor id:" << monitor_id << "(screen count=" << outputs_.size() << ")";
    return Result::INVALID_MONITOR_ID;
}

} // namespace base
