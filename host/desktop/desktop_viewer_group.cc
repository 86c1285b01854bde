#include "host/desktop/desktop_viewer_group.h"

#include "host/desktop/client_session_desktop.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>

namespace host {

namespace {

std::atomic<uint64_t> g_last_id{ 0 };

QMutex g_registry_mutex;
// Guarded by |g_registry_mutex|.
std::vector<std::weak_ptr<DesktopViewerGroup>> g_groups;

} // namespace

DesktopViewerGroup::DesktopViewerGroup(const std::string& key, ClientSessionDesktop* leader)
    : id_(++g_last_id),
      key_(key),
      leader_(leader)
{
}

DesktopViewerGroup::~DesktopViewerGroup() = default;

// static
std::shared_ptr<DesktopViewerGroup> DesktopViewerGroup::join(const std::string& key,
                                                             ClientSessionDesktop* viewer,
                                                             bool* leads)
{
    QMutexLocker registry_lock(&g_registry_mutex);
    g_groups.erase(std::remove_if(g_groups.begin(), g_groups.end(),
                                  [](const std::weak_ptr<DesktopViewerGroup>& group) {
                                      return group.expired();
                                  }),
                   g_groups.end());

    for (const std::weak_ptr<DesktopViewerGroup>& weak : g_groups)
    {
        std::shared_ptr<DesktopViewerGroup> group = weak.lock();
        if (!group || group->key_ != key)
            continue;
        QMutexLocker lock(&group->mutex_);
        if (!group->leader_)
            continue; // Everybody left; the group ends with the last reference.
        group->followers_.push_back(viewer);
        *leads = false;
        return group;
    }

    std::shared_ptr<DesktopViewerGroup> group(new DesktopViewerGroup(key, viewer));
    g_groups.push_back(group);
    *leads = true;
    return group;
}

void DesktopViewerGroup::leave(ClientSessionDesktop* viewer)
{
    QMutexLocker lock(&mutex_);
    if (leader_ != viewer)
    {
        followers_.erase(std::remove(followers_.begin(), followers_.end(), viewer),
                         followers_.end());
        return;
    }

    if (followers_.empty())
    {
        leader_ = nullptr;
        return;
    }

    // The next viewer leads from its own thread; its encoder starts with a whole picture, which
    // every other viewer can decode from.
    leader_ = followers_.front();
    followers_.erase(followers_.begin());
    whole_picture_requested_ = false;
    ClientSessionDesktop* next = leader_;
    const uint64_t id = id_;
    QMetaObject::invokeMethod(next, [next, id]() { next->startLeading(id); },
                              Qt::QueuedConnection);
}

void DesktopViewerGroup::publish(const ClientSessionDesktop* leader, const QByteArray& message,
                                 bool whole)
{
    QMutexLocker lock(&mutex_);
    if (leader_ != leader)
        return;
    const uint64_t id = id_;
    for (ClientSessionDesktop* viewer : followers_)
    {
        // The bytes are shared, not copied: every client's queue holds the same buffer.
        QMetaObject::invokeMethod(viewer, [viewer, id, message, whole]() {
            viewer->sendPublished(id, message, whole);
        }, Qt::QueuedConnection);
    }
}

void DesktopViewerGroup::requestWholePicture()
{
    QMutexLocker lock(&mutex_);
    if (!leader_ || whole_picture_requested_)
        return;
    whole_picture_requested_ = true;
    ClientSessionDesktop* leader = leader_;
    const uint64_t id = id_;
    QMetaObject::invokeMethod(leader, [leader, id]() { leader->sendWholePicture(id); },
                              Qt::QueuedConnection);
}

bool DesktopViewerGroup::takeWholePictureRequest()
{
    QMutexLocker lock(&mutex_);
    return std::exchange(whole_picture_requested_, false);
}

size_t DesktopViewerGroup::mostPendingOfFollowers() const
{
    QMutexLocker lock(&mutex_);
    size_t most = 0;
    for (const ClientSessionDesktop* viewer : followers_)
        most = std::max(most, viewer->seat_.reportedPending());
    return most;
}

int DesktopViewerGroup::viewers() const
{
    QMutexLocker lock(&mutex_);
    return (leader_ ? 1 : 0) + int(followers_.size());
}

// static
int DesktopViewerGroup::groupCount()
{
    QMutexLocker registry_lock(&g_registry_mutex);
    return int(std::count_if(g_groups.begin(), g_groups.end(),
                             [](const std::weak_ptr<DesktopViewerGroup>& group) {
                                 return !group.expired();
                             }));
}

} // namespace host
