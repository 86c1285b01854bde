// Viewers of one screen whose streams are alike (the same codec, codec settings and picture
// size) share one video encoder. The first viewer of a group leads it: it encodes as a viewer
// alone would, and every video message it sends goes unchanged, as the same bytes, to the other
// viewers of the group, which send it on to their own clients. A viewer that joins a running
// stream asks the leader for a whole picture and sends nothing before it; when the leader
// leaves, the next viewer leads with an encoder of its own and starts with a whole picture.
//
// Threading: every viewer lives on a thread of its own. The group is shared between them and
// guarded by its own lock; what it passes to a viewer is a queued call on that viewer's thread.

#ifndef HOST_DESKTOP_DESKTOP_VIEWER_GROUP_H
#define HOST_DESKTOP_DESKTOP_VIEWER_GROUP_H

#include <QByteArray>
#include <QMutex>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class ClientSessionDesktop;

class DesktopViewerGroup
{
public:
    // |key| names the screen and the stream's settings. The caller leads when the group had
    // no viewer yet.
    static std::shared_ptr<DesktopViewerGroup> join(const std::string& key,
                                                    ClientSessionDesktop* viewer, bool* leads);

    ~DesktopViewerGroup();

    // Takes |viewer| out. A leader that leaves hands the lead to the next viewer.
    void leave(ClientSessionDesktop* viewer);
    // From the leader: one video message for the others; |whole| when it holds the whole
    // picture (a viewer that joined waits for such a message).
    void publish(const ClientSessionDesktop* leader, const QByteArray& message, bool whole);
    // From a viewer that needs a whole picture: the leader is asked for one, once until it
    // has sent it.
    void requestWholePicture();
    // The leader takes the request, true when one was made.
    bool takeWholePictureRequest();

    // The longest queue a viewer other than the leader reported (sharpening waits for it).
    size_t mostPendingOfFollowers() const;

    uint64_t id() const { return id_; }
    const std::string& key() const { return key_; }
    int viewers() const;

    // Groups alive in this process (tests).
    static int groupCount();

private:
    DesktopViewerGroup(const std::string& key, ClientSessionDesktop* leader);

    const uint64_t id_;
    const std::string key_;
    mutable QMutex mutex_;
    // Guarded by |mutex_|.
    ClientSessionDesktop* leader_;
    std::vector<ClientSessionDesktop*> followers_;
    bool whole_picture_requested_ = false;

    DesktopViewerGroup(const DesktopViewerGroup&) = delete;
    DesktopViewerGroup& operator=(const DesktopViewerGroup&) = delete;
};

} // namespace host

#endif // HOST_DESKTOP_DESKTOP_VIEWER_GROUP_H
