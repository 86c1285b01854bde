#include "base/net/handshake_log.h"

namespace base {

QString HandshakeLog::add(const QString& network, const QString& address, const QString& what,
                          Clock::time_point now)
{
    if (interval_start_ == Clock::time_point() || now - interval_start_ >= kInterval)
    {
        interval_start_ = now;
        lines_in_interval_ = 0;
    }

    auto it = networks_.find(network);
    if (it == networks_.end())
    {
        if (networks_.size() >= kMaxNetworks)
        {
            // Untold ends of forgotten networks are told with the next line that goes out.
            for (auto entry = networks_.begin(); entry != networks_.end();)
            {
                untold_elsewhere_ += entry->untold;
                entry = networks_.erase(entry);
            }
        }
        it = networks_.insert(network, Network());
    }
    Network& entry = *it;
    ++entry.untold;

    const bool due = entry.last_line == Clock::time_point() || entry.untold >= kEvery ||
                     now - entry.last_line >= kInterval;
    if (!due || lines_in_interval_ >= kMaxLines)
        return QString();

    ++lines_in_interval_;
    entry.last_line = now;
    QString line = QStringLiteral("Connections from %1 that ended before authentication: %2 "
                                  "(the last from %3: %4)")
                       .arg(network)
                       .arg(entry.untold)
                       .arg(address, what);
    entry.untold = 0;
    if (untold_elsewhere_ > 0)
    {
        line += QStringLiteral("; %1 more from other networks").arg(untold_elsewhere_);
        untold_elsewhere_ = 0;
    }
    return line;
}

} // namespace base
