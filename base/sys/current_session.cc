#include "base/sys/current_session.h"

#include "base/logging.h"
#include "base/sys/sessions.h"

#include <QString>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace base::sys {

std::optional<uint32_t> currentSessionId()
{
    bool ok = false;
    const uint32_t tagged = qEnvironmentVariable("KELTO_SESSION_ID").toUInt(&ok);
    if (ok && tagged != kInvalidSessionId)
        return tagged;

    std::unique_ptr<Sessions> sessions = Sessions::create();
    // 0 is the services' session, where no user interface runs: it means "unknown" here.
    const uint32_t id = sessions->sessionOfProcess(::getpid());
    if (id != 0 && id != kInvalidSessionId)
        return id;

    const QString display = qEnvironmentVariable("DISPLAY");
    if (!display.isEmpty())
    {
        for (const SessionRecord& record : sessions->enumerate())
        {
            if (record.display == display)
                return record.id;
        }
    }

    LOG(ERROR) << "Failed to get current session ID: " << errno;
    return std::nullopt;
}

} // namespace base::sys
