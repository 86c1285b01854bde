// The service's ready report: once its start sequence has settled, the service writes which of
// its roles (UI control channel, router, relay, host) do not listen and why, with its process
// ID, to one file of the machine's data folder. "--start-service" removes the file, starts the
// service and reports success only when the report of that very process names no failure.
//
// The file is written by the service (root) and read by the command (root); a report of
// another process (an earlier run) never counts.

#ifndef ALL_IN_ONE_SERVICE_KELTO_SERVICE_READY_H
#define ALL_IN_ONE_SERVICE_KELTO_SERVICE_READY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace all_in_one {

struct ServiceReadyReport
{
    int64_t pid = 0;
    // One sentence per role that does not listen; empty when every role listens.
    QStringList failures;

    QByteArray toJson() const;
    // Nullopt for anything but a report as toJson() writes it.
    static std::optional<ServiceReadyReport> fromJson(const QByteArray& json);

    // "<machine data folder>/service-ready.json".
    static QString filePath();
    // Written whole or not at all, readable by its owner only.
    bool write() const;
    static std::optional<ServiceReadyReport> read();
    // True when no report is left behind (removed, or there was none).
    static bool remove();
};

enum class ReadyWait
{
    READY,    // |report| holds the service's report.
    STOPPED,  // The service ended before it reported.
    TIMEOUT,  // No report within the time.
};

// Polls for the report of process |pid| (any process when 0) until |timeout|; |stopped| tells
// whether the service has ended meanwhile. Blocks the calling thread.
ReadyWait waitForReadyReport(int64_t pid, std::chrono::milliseconds timeout, const std::function<bool()>& stopped,
                             ServiceReadyReport* report);

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_KELTO_SERVICE_READY_H
