// Slows password guessing: failed logins are counted per account name and per source address,
// and past a few of either (an address, which may be a NAT of many users, gets four times as
// many) every further login for that name or from that address gets its answer late, each one later than the one before (the waits double up to a maximum). Logins of
// one key are also spaced out, so parallel attempts gain nothing. The answer that waits is the
// server's key exchange, given to right and wrong passwords alike, so the time does not tell one
// from the other. A success clears the name and the address; counts are forgotten after a quiet
// while. Unknown names are counted like real ones.
// Threading: every method may be called from any thread.

#ifndef BASE_PEER_LOGIN_THROTTLE_H
#define BASE_PEER_LOGIN_THROTTLE_H

#include <QHash>
#include <QString>

#include <chrono>
#include <mutex>

namespace base {

class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle() = default;

    // Failed logins of a name that cost nothing; an address gets kAddressFactor times as many.
    static constexpr int kFreeFailures = 5;
    static constexpr int kAddressFactor = 4;
    static constexpr std::chrono::milliseconds kFirstDelay{ 1000 };
    static constexpr std::chrono::milliseconds kMaxDelay{ 60000 };
    static constexpr std::chrono::minutes kForgetAfter{ 15 };
    // Names and addresses remembered at most (each map).
    static constexpr int kMaxEntries = 65536;

    // How long to hold the answer to a login of |name| from |address|; takes that slot.
    std::chrono::milliseconds admit(const QString& name, const QString& address);
    void onFailure(const QString& name, const QString& address);
    void onSuccess(const QString& name, const QString& address);

    void setLimitsForTesting(int free_failures, std::chrono::milliseconds first_delay);

private:
    struct Entry
    {
        int failures = 0;
        Clock::time_point next_slot;
        Clock::time_point last_failure;
    };

    std::chrono::milliseconds interval(int failures, int free_failures) const;
    std::chrono::milliseconds takeSlot(QHash<QString, Entry>* entries, const QString& key,
                                       int free_failures, Clock::time_point now);
    void countFailure(QHash<QString, Entry>* entries, const QString& key, const char* what,
                      int free_failures, Clock::time_point now);
    void forgetOld(QHash<QString, Entry>* entries, Clock::time_point now);

    std::mutex mutex_;
    QHash<QString, Entry> names_;
    QHash<QString, Entry> addresses_;
    int free_failures_ = kFreeFailures;
    std::chrono::milliseconds first_delay_ = kFirstDelay;
};

} // namespace base

#endif // BASE_PEER_LOGIN_THROTTLE_H
