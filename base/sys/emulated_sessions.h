// The emulated login sessions: <sys root>/sessions.json, edited under a file lock, each
// session an X display with its user. Besides the Sessions operations it adds, connects and
// disconnects sessions (the test tool "kelto-sys" drives these); every change is sent to the
// running services as a session-change control. Logging a session off ends (SIGTERM) the
// processes started in it, that is those carrying its KELTO_SESSION_ID under the same root.

#ifndef BASE_SYS_EMULATED_SESSIONS_H
#define BASE_SYS_EMULATED_SESSIONS_H

#include "base/sys/sessions.h"

namespace base::sys {

class EmulatedSessions final : public Sessions
{
public:
    EmulatedSessions();
    ~EmulatedSessions() final;

    QList<SessionRecord> enumerate() final;
    std::optional<SessionRecord> query(uint32_t id) final;
    uint32_t consoleSessionId() final;
    uint32_t sessionOfProcess(int64_t pid) final;
    bool logoff(uint32_t id) final;
    bool lock(uint32_t id) final;
    bool unlock(uint32_t id) final;

    // Adds a session with a logged-on |user| on X |display|; "console" for the first session
    // without a remote flag. Returns its id (ids start at 1), or kInvalidSessionId on failure.
    uint32_t add(const QString& user, const QString& display, bool remote);
    bool connect(uint32_t id);
    bool disconnect(uint32_t id);

    static QString filePath();

private:
    // Reads, changes and writes the file under its lock; |change| returns the event to send
    // (0 for none) or -1 to refuse.
    template <typename Change>
    bool edit(uint32_t id, Change&& change);

    Q_DISABLE_COPY_MOVE(EmulatedSessions)
};

} // namespace base::sys

#endif // BASE_SYS_EMULATED_SESSIONS_H
