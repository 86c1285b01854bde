// A desktop session's seat among the viewers of its screen (DesktopViewerGroup): the group it
// sits in and its role there. The session encodes, or passes on, what its role asks for; the
// seat holds the role and its transitions:
//   ALONE -join a group nobody leads-> LEADER
//   ALONE -join a running stream-> AWAITING_WHOLE (the leader is asked for a whole picture)
//   AWAITING_WHOLE -a whole picture passed on-> FOLLOWER
//   FOLLOWER -a group's message dropped-> AWAITING_WHOLE
//   FOLLOWER, AWAITING_WHOLE -the lead handed on-> LEADER
//   any -leave-> ALONE
//
// Threading: the session's thread; reportedPending() is read by the group's leader from its own.

#ifndef HOST_DESKTOP_DESKTOP_VIEWER_SEAT_H
#define HOST_DESKTOP_DESKTOP_VIEWER_SEAT_H

#include <QByteArray>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class ClientSessionDesktop;
class DesktopViewerGroup;

enum class ViewerRole
{
    ALONE,
    LEADER,
    FOLLOWER,
    AWAITING_WHOLE,
};

class DesktopViewerSeat
{
public:
    // |viewer| owns the seat and is the one the group calls.
    explicit DesktopViewerSeat(ClientSessionDesktop* viewer) : viewer_(viewer) {}
    ~DesktopViewerSeat();

    ViewerRole role() const { return role_; }
    bool isLeader() const { return role_ == ViewerRole::LEADER; }
    // Null while ALONE.
    DesktopViewerGroup* group() const { return group_.get(); }
    // The viewers of the group, 0 while ALONE.
    int viewers() const;
    // A leader with other viewers behind it.
    bool hasFollowers() const;
    // Whether the seat is in the group of |key|.
    bool isIn(const std::string& key) const;
    // Whether a call the group |group_id| made reaches the seat's group: it may have left it.
    bool isCurrent(uint64_t group_id) const;

    // From ALONE: joins the group of |key|, as its LEADER or AWAITING_WHOLE.
    ViewerRole join(const std::string& key);
    // To ALONE; returns the role the seat had.
    ViewerRole leave();
    // The group handed the lead on to this viewer.
    void takeLead() { role_ = ViewerRole::LEADER; }
    // A follower got a message of the group: true when it goes on to the client. A viewer
    // |dropping| messages, or awaiting a whole picture and given another, passes nothing on.
    bool passPublished(bool whole, bool dropping);
    // A follower whose queue drained asks for the whole picture it waits for.
    void requestWholePictureIfAwaiting();
    // The leader's video message for the other viewers.
    void publish(const QByteArray& message, bool whole);

    // The length of the session's queue after its last send of a group's message and at each
    // overflow check (0 while it drops them).
    void reportPending(size_t pending) { reported_pending_.store(pending, std::memory_order_relaxed); }
    size_t reportedPending() const { return reported_pending_.load(std::memory_order_relaxed); }

private:
    ClientSessionDesktop* const viewer_;
    std::shared_ptr<DesktopViewerGroup> group_;
    ViewerRole role_ = ViewerRole::ALONE;
    std::atomic<size_t> reported_pending_{ 0 };

    DesktopViewerSeat(const DesktopViewerSeat&) = delete;
    DesktopViewerSeat& operator=(const DesktopViewerSeat&) = delete;
};

} // namespace host

#endif // HOST_DESKTOP_DESKTOP_VIEWER_SEAT_H
