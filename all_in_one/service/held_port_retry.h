// Retries, every 5 s, the roles whose listener failed at a port another program held: each takes
// its port once the port is free, and the retry stops when none waits. The roles are borrowed
// and must outlive it; their order names the role of the warning when several wait. Lives on
// the service's thread.

#ifndef ALL_IN_ONE_SERVICE_HELD_PORT_RETRY_H
#define ALL_IN_ONE_SERVICE_HELD_PORT_RETRY_H

#include <QList>
#include <QObject>

class QTimer;

namespace all_in_one {

class Role;

class HeldPortRetry final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRetryMs = 5000;

    HeldPortRetry(const QList<Role*>& roles, QObject* parent = nullptr);
    ~HeldPortRetry() final;

    // Looks again at which roles wait for their port; starts or stops retrying.
    void watch();
    // Ends the retry: the roles are going.
    void stop();

private:
    void retry();

    const QList<Role*> roles_;
    QList<bool> held_;
    QTimer* timer_ = nullptr;

    Q_DISABLE_COPY_MOVE(HeldPortRetry)
};

} // namespace all_in_one

#endif // ALL_IN_ONE_SERVICE_HELD_PORT_RETRY_H
