// Slows password guessing without letting guessers lock the owner of an account out: it holds
// back sources and rates, never an account.
//
// Failed logins are counted three ways: per account name and source network (a.b.c.0/24, or the
// first 64 bits of an IPv6 address), per name over all networks, and per network over all
// names. Each count that has passed its free failures opens a lane that answers its logins at a
// rate:
// - the (name, network) lane spaces its answers by a step that doubles with every further
//   failure up to kMaxDelay, so one network's guesses at one account slow down quickly;
// - the name lane and the network lane are gentler: one answer per kSharedStep. The name lane
//   is split in two, one for networks that have failed at that name and one for networks that
//   have not. A network where the name logged in lately (kRememberSuccess) does not go through
//   the name's lanes at all: its own (name, network) lane and its network lane hold it, so
//   strangers from other networks, however many, never stand before the owner.
// A login takes the next free answer of every lane it goes through (its wait is the latest of
// them); one that would wait longer than kMaxWait (well under the server's handshake time-out)
// is refused at once instead of queued. So a peer that keeps logins waiting only spends the
// lane's rate, and the owner behind one such login waits at most two steps. A login that ends
// before its answer gives its place back. The answer that waits is the server's key exchange,
// given to right and wrong passwords alike, so the time does not tell one from the other.
//
// Only failed proofs count: logins that got the key-bound answer and did not prove the
// password. A success clears its (name, network) count and marks the network as the name's.
// Counts are forgotten after a quiet kForgetAfter; when a table is full its oldest entry (by
// last failure or success) makes room. Unknown names are counted like real ones.
// Threading: every method may be called from any thread.

#ifndef BASE_PEER_LOGIN_THROTTLE_H
#define BASE_PEER_LOGIN_THROTTLE_H

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace base {

class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle() = default;

    // Failed logins of one name from one network that cost nothing.
    static constexpr int kFreeFailures = 5;
    // Failed logins of one name from all networks, and from one network at all names, that cost
    // nothing.
    static constexpr int kSharedFreeFailures = 20;
    static constexpr std::chrono::milliseconds kFirstDelay{ 1000 };
    // Short enough that the owner behind a stranger's login on her own network (one waiting
    // answer ahead of hers, then one step) waits well under kMaxWait; the shared lanes bound the
    // guessing from there.
    static constexpr std::chrono::milliseconds kMaxDelay{ 4000 };
    // The spacing of the answers in a name's or a network's lane.
    static constexpr std::chrono::milliseconds kSharedStep{ 2500 };
    // The longest an answer is held back; a login that would wait longer is refused.
    static constexpr std::chrono::milliseconds kMaxWait{ 10000 };
    static constexpr std::chrono::minutes kForgetAfter{ 15 };
    // How long a network where a name logged in keeps its own way past the name's lanes.
    static constexpr std::chrono::hours kRememberSuccess{ 24 * 30 };
    // Entries remembered at most (each table).
    static constexpr int kMaxEntries = 65536;

    struct Admission
    {
        bool refused = false;
        std::chrono::milliseconds delay{ 0 };
        uint64_t ticket = 0;  // For answered() and abandoned(); 0 when refused.
    };

    // Whether and after what wait a login of |name| from |network| gets its answer; a login that
    // is not refused waits in its lanes until answered() or abandoned() with its ticket.
    Admission admit(const QString& name, const QString& network);
    // The answer of the login with |ticket| goes out now.
    void answered(uint64_t ticket, const QString& name, const QString& network);
    // The login with |ticket| ended before its answer.
    void abandoned(uint64_t ticket, const QString& name, const QString& network);

    void onFailure(const QString& name, const QString& network);
    void onSuccess(const QString& name, const QString& network);

    // Failures counted for |name| from |network| (0 once forgotten).
    int failures(const QString& name, const QString& network);

    void setLimitsForTesting(int free_failures, std::chrono::milliseconds first_delay);
    void setSharedLimitsForTesting(int free_failures, std::chrono::milliseconds step);
    void setMaxEntriesForTesting(int max_entries) { max_entries_ = max_entries; }
    // The time the throttle goes by; the steady clock when not set.
    void setClockForTesting(std::function<Clock::time_point()> now);

private:
    struct Lane
    {
        Clock::time_point last_answer;  // Epoch: never.
        // The logins waiting for their answer: ticket, and when it is due. A waiter long past
        // its due is taken to be gone. At most kMaxWait / step + 1 of them.
        std::map<uint64_t, Clock::time_point> waiters;

        // When the next answer is free: a step after the last answer and after every waiter.
        Clock::time_point nextFree(std::chrono::milliseconds step, Clock::time_point now);
    };

    struct Entry
    {
        int failures = 0;
        Clock::time_point last_seen;  // Last failure (last success in the table of successes).
        uint64_t age = 0;  // Key in the table's age index.
        Lane lanes[2];
    };

    // Entries by key, with an index by the order of their last failure (or success).
    struct Table
    {
        explicit Table(Clock::duration forget) : forget_after(forget) {}

        Clock::duration forget_after;
        QHash<QString, Entry> entries;
        std::map<uint64_t, QString> by_age;
    };

    static QString pairKey(const QString& name, const QString& network);
    // The live entry of |key|, null when there is none (a forgotten one is dropped).
    Entry* find(Table* table, const QString& key, Clock::time_point now);
    // The entry of |key|, made when there is none (the oldest making room), marked as seen now.
    Entry* touch(Table* table, const QString& key, Clock::time_point now);
    void countFailure(Table* table, const QString& key, const char* what, int free_failures,
                      std::chrono::milliseconds step, Clock::time_point now);
    std::chrono::milliseconds pairStep(int failures) const;
    // Clears |ticket| from every lane it may wait in.
    void release(uint64_t ticket, const QString& name, const QString& network,
                 Clock::time_point now);

    // The lanes a login of |name| from |network| goes through; null entries for lanes not in use.
    struct Lanes
    {
        Lane* lane[3] = {};
        std::chrono::milliseconds step[3] = {};
    };
    Lanes lanesOf(const QString& name, const QString& network, Clock::time_point now,
                  bool only_active);

    std::mutex mutex_;
    std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
    Table pairs_{ kForgetAfter };
    Table names_{ kForgetAfter };
    Table networks_{ kForgetAfter };
    // (name, network) pairs that logged in.
    Table successes_{ kRememberSuccess };
    uint64_t next_age_ = 0;
    uint64_t next_ticket_ = 0;
    int free_failures_ = kFreeFailures;
    std::chrono::milliseconds first_delay_ = kFirstDelay;
    int shared_free_failures_ = kSharedFreeFailures;
    std::chrono::milliseconds shared_step_ = kSharedStep;
    int max_entries_ = kMaxEntries;
};

} // namespace base

#endif // BASE_PEER_LOGIN_THROTTLE_H
