// The login sessions of a machine that runs logind, read and changed through loginctl.
// logind's session ids are texts ("2", "c1"); they are mapped to stable numbers of at least 1.
// Used through Sessions::create().

#ifndef BASE_SYS_LOGIND_SESSIONS_H
#define BASE_SYS_LOGIND_SESSIONS_H

#include "base/sys/sessions.h"
#include "base/sys/system_programs.h"

#include <QMap>
#include <QStringList>

namespace base::sys {

class LogindSessions final : public Sessions
{
public:
    explicit LogindSessions(const QString& loginctl = systemProgram(QStringLiteral("loginctl")));
    ~LogindSessions() final;

    QList<SessionRecord> enumerate() final;
    std::optional<SessionRecord> query(uint32_t id) final;
    uint32_t consoleSessionId() final;
    uint32_t sessionOfProcess(int64_t pid) final;
    bool logoff(uint32_t id) final;
    bool lock(uint32_t id) final;
    bool unlock(uint32_t id) final;

    // The number that stands for logind session |name|.
    static uint32_t idFromName(const QString& name);
    // Builds a record from "loginctl show-session" output.
    static SessionRecord recordFromProperties(const QMap<QString, QString>& properties);

private:
    bool run(const QStringList& args, QString* output);
    QStringList sessionNames();
    std::optional<QString> nameOf(uint32_t id);

    const QString loginctl_;

    Q_DISABLE_COPY_MOVE(LogindSessions)
};

} // namespace base::sys

#endif // BASE_SYS_LOGIND_SESSIONS_H
