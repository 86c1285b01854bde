#include "host/desktop/desktop_viewer_seat.h"

#include "host/desktop/desktop_viewer_group.h"

namespace host {

DesktopViewerSeat::~DesktopViewerSeat() = default;

int DesktopViewerSeat::viewers() const
{
    return group_ ? group_->viewers() : 0;
}

bool DesktopViewerSeat::hasFollowers() const
{
    return group_ && isLeader() && group_->viewers() > 1;
}

bool DesktopViewerSeat::isIn(const std::string& key) const
{
    return group_ && group_->key() == key;
}

bool DesktopViewerSeat::isCurrent(uint64_t group_id) const
{
    return group_ && group_->id() == group_id;
}

ViewerRole DesktopViewerSeat::join(const std::string& key)
{
    bool leads = false;
    group_ = DesktopViewerGroup::join(key, viewer_, &leads);
    if (leads)
    {
        role_ = ViewerRole::LEADER;
        return role_;
    }
    role_ = ViewerRole::AWAITING_WHOLE;
    group_->requestWholePicture();
    return role_;
}

ViewerRole DesktopViewerSeat::leave()
{
    if (!group_)
        return ViewerRole::ALONE;
    group_->leave(viewer_);
    group_.reset();
    const ViewerRole left = role_;
    role_ = ViewerRole::ALONE;
    return left;
}

bool DesktopViewerSeat::passPublished(bool whole, bool dropping)
{
    // Dropped messages leave a picture that needs a whole one to go on from.
    if (dropping)
    {
        role_ = ViewerRole::AWAITING_WHOLE;
        return false;
    }
    if (role_ == ViewerRole::AWAITING_WHOLE)
    {
        if (!whole)
            return false;
        role_ = ViewerRole::FOLLOWER;
    }
    return true;
}

void DesktopViewerSeat::requestWholePictureIfAwaiting()
{
    if (group_ && role_ == ViewerRole::AWAITING_WHOLE)
        group_->requestWholePicture();
}

void DesktopViewerSeat::publish(const QByteArray& message, bool whole)
{
    if (group_ && isLeader())
        group_->publish(viewer_, message, whole);
}

} // namespace host
