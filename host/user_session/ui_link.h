// The link of a user session to the user-interface process of its login session (the "UI
// link"): it takes the IPC channel over (or none), resumes it, sends the service's messages on
// it and drops it when the session detaches or a new link replaces it. It reads what the user
// interface sends, checks it once at entry (well-formed; a service control with the parameter
// its code needs; one-time account changes only from an administrator's user interface) and
// hands what passed to a UiMessageSink. Whatever fails a check is logged and goes no further.
//
// Threading: a part of its user session; lives on the host server's thread.

#ifndef HOST_USER_SESSION_UI_LINK_H
#define HOST_USER_SESSION_UI_LINK_H

#include "base/serializer.h"
#include "base/source_location.h"
#include "base/win/session_status.h"
#include "proto/internal_ui.pb.h"
#include "proto/text_chat.pb.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>

namespace base {
class IpcChannel;
} // namespace base

namespace host {

// What a user session does with the messages of its user interface once they passed the
// link's checks.
class UiMessageSink
{
public:
    virtual ~UiMessageSink() = default;

    // One-time account (an administrator's user interface only).
    virtual void onNewPasswordRequested() = 0;
    virtual void onOneTimeSessionsRequested(uint32_t sessions) = 0;
    // The person's answer for the client session waiting under |id|.
    virtual void onConnectConfirmation(uint32_t id, bool accept) = 0;
    // Service controls.
    virtual void onKillRequested(uint32_t client_id) = 0;
    virtual void onPauseRequested(bool enable) = 0;
    virtual void onMouseLockRequested(bool enable) = 0;
    virtual void onKeyboardLockRequested(bool enable) = 0;
    // A chat message the person at the host wrote.
    virtual void onUiTextChat(const proto::text_chat::TextChat& text_chat) = 0;
    // The user interface closed its end.
    virtual void onUiDisconnected() = 0;
};

class UiLink final : public QObject
{
    Q_OBJECT

public:
    // |channel| (may be null) is taken over at take(). |session_id| is the user session's,
    // read for the log lines; |owner| (the user session) is the parent of this link and of
    // the channels it takes.
    UiLink(base::IpcChannel* channel, const base::SessionId& session_id, UiMessageSink* sink, QObject* owner);
    ~UiLink() final;

    bool exists() const { return channel_ != nullptr; }
    // |channel| (or none) becomes the link; an earlier, other channel is dropped first.
    void reset(base::IpcChannel* channel);
    // Starts reading the link's channel, if there is one.
    void take();
    // Closes the channel and deletes it later; the link is then none.
    void drop();
    // Sends |message| on the link; logged (with |location|) when there is none.
    void send(const proto::internal::ServiceToUi& message, const base::SourceLocation& location);

public Q_SLOTS:
    // One message as it came from the user interface.
    void onMessageReceived(const QByteArray& buffer);

private:
    // True (else logged) when the linked user interface runs as root or an administrator.
    bool isAdministrator() const;
    void readControl(const proto::internal::ServiceControl& control);
    // A control that turns something on or off (|code| and |value| name it in the log): its
    // parameter must be a boolean, which goes to |apply|.
    void readSwitch(const proto::internal::ServiceControl& control, const char* code, const char* value,
                    void (UiMessageSink::*apply)(bool));

    base::IpcChannel* channel_;
    const base::SessionId& session_id_;
    UiMessageSink* const sink_;
    proto::internal::UiToService incoming_;
    base::Serializer serializer_;

    Q_DISABLE_COPY_MOVE(UiLink)
};

} // namespace host

#endif // HOST_USER_SESSION_UI_LINK_H
