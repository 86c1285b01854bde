// Asks the update service whether a newer release of a package exists: one HTTP request per
// start() on a thread of its own; sig_checkedFinished hands the raw reply (empty when the
// request failed) to the owner, whose thread receives it queued. Destroying the checker stops
// a running check and waits for the thread; a stopped check emits nothing.

#ifndef COMMON_UPDATE_UPDATE_CHECKER_H
#define COMMON_UPDATE_UPDATE_CHECKER_H

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>

namespace common {

class UpdateChecker final : public QThread
{
    Q_OBJECT

public:
    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() final;

    // Both are set before start().
    void setUpdateServer(const QString& server);
    void setPackageName(const QString& package_name);

    // The query URL for the current server and package.
    QString queryUrl() const;

    // Longest reply accepted; a longer one is a failed check. The reply carries at most a few
    // kilobytes of notes and an address.
    static constexpr int64_t kMaxReplySize = 64 * 1024;

Q_SIGNALS:
    void sig_checkedFinished(const QByteArray& result);

protected:
    void run() final;

private:
    QString update_server_;
    QString package_name_;
    std::atomic_bool interrupted_{ false };

    Q_DISABLE_COPY_MOVE(UpdateChecker)
};

} // namespace common

#endif // COMMON_UPDATE_UPDATE_CHECKER_H
