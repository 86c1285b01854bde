// Slows password guessing without letting guessers lock the owner of an account out.
//
// Failed logins are counted three ways: per account name and source network (a.b.c.0/24, or the
// first 64 bits of an IPv6 address), per name over all networks, and per network over all
// names. Each count that has passed its free failures opens a lane through which the answers
// to that kind of login go one at a time:
// - the (name, network) lane spaces its answers by a step that doubles with every further
//   failure up to kMaxDelay, so one network's guesses at one account slow down quickly;
// - the name lane and the network lane are gentler: one answer per kSharedStep. The name lane
//   is split in two, one for networks that have failed at that name and one for networks that
//   have not, so strangers guessing from their own networks do not hold up the owner logging
//   in from a clean one.
// Only one login waits in a lane at a time, and never longer than kMaxWait (well under the
// server's handshake time-out): a login that would wait behind another, or longer, is refused
// at once instead of queued. A login that ends before its answer leaves its lane as it found
// it. The answer that waits is the server's key exchange, given to right and wrong passwords
// alike, so the time does not tell one from the other.
//
// Only failed proofs count: logins that got the key-bound answer and did not prove the
// password. A success clears its (name, network) count. Counts are forgotten after a quiet
// kForgetAfter; when a table is full its oldest entry (by last failure) makes room. Unknown
// names are counted like real ones.
// Threading: every method may be called from any thread.

#ifndef BASE_PEER_LOGIN_THROTTLE_H
#define BASE_PEER_LOGIN_THROTTLE_H

#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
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
    static constexpr std::chrono::milliseconds kMaxDelay{ 60000 };
    // The spacing of the answers in a name's or a network's lane.
    static constexpr std::chrono::milliseconds kSharedStep{ 2500 };
    // The longest an answer is held back; a login that would wait longer is refused.
    static constexpr std::chrono::milliseconds kMaxWait{ 10000 };
    static constexpr std::chrono::minutes kForgetAfter{ 15 };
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

private:
    struct Lane
    {
        Clock::time_point last_answer;  // Epoch: never.
        uint64_t waiter = 0;
        // When the waiter's answer is due; a waiter long past it is taken to be gone.
        Clock::time_point waiter_due;
    };

    struct Entry
    {
        int failures = 0;
        Clock::time_point last_failure;
        uint64_t age = 0;  // Key in the table's age index.
        Lane lanes[2];
    };

    // Entries by key, with an index by the order of their last failure.
    struct Table
    {
        QHash<QString, Entry> entries;
        std::map<uint64_t, QString> by_age;
    };

    static QString pairKey(const QString& name, const QString& network);
    // The live entry of |key|, null when there is none (a forgotten one is dropped).
    Entry* find(Table* table, const QString& key, Clock::time_point now);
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
    Table pairs_;
    Table names_;
    Table networks_;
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
