#include "base/peer/login_throttle.h"

#include "base/logging.h"

#include <algorithm>

namespace base {

std::chrono::milliseconds LoginThrottle::admit(const QString& name, const QString& address)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    return std::max(takeSlot(&names_, name, free_failures_, now),
                    takeSlot(&addresses_, address, free_failures_ * kAddressFactor, now));
}

void LoginThrottle::onFailure(const QString& name, const QString& address)
{
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    countFailure(&names_, name, "as", free_failures_, now);
    countFailure(&addresses_, address, "from", free_failures_ * kAddressFactor, now);
}

void LoginThrottle::onSuccess(const QString& name, const QString& address)
{
    std::lock_guard lock(mutex_);
    names_.remove(name);
    addresses_.remove(address);
}

void LoginThrottle::setLimitsForTesting(int free_failures, std::chrono::milliseconds first_delay)
{
    std::lock_guard lock(mutex_);
    free_failures_ = free_failures;
    first_delay_ = first_delay;
}

std::chrono::milliseconds LoginThrottle::interval(int failures, int free_failures) const
{
    if (failures <= free_failures)
        return std::chrono::milliseconds(0);
    const int doublings = std::min(failures - free_failures - 1, 16);
    return std::min(first_delay_ * (int64_t{ 1 } << doublings),
                    std::max(kMaxDelay, first_delay_));
}

std::chrono::milliseconds LoginThrottle::takeSlot(QHash<QString, Entry>* entries,
                                                  const QString& key, int free_failures,
                                                  Clock::time_point now)
{
    auto it = entries->find(key);
    if (it == entries->end())
        return std::chrono::milliseconds(0);

    if (now - it->last_failure >= kForgetAfter)
    {
        entries->erase(it);
        return std::chrono::milliseconds(0);
    }

    const std::chrono::milliseconds step = interval(it->failures, free_failures);
    if (step.count() == 0)
        return step;

    const Clock::time_point slot = std::max(now, it->next_slot);
    it->next_slot = slot + step;
    return std::chrono::ceil<std::chrono::milliseconds>(slot - now);
}

void LoginThrottle::countFailure(QHash<QString, Entry>* entries, const QString& key,
                                 const char* what, int free_failures, Clock::time_point now)
{
    if (entries->size() >= kMaxEntries && !entries->contains(key))
    {
        forgetOld(entries, now);
        if (entries->size() >= kMaxEntries)
            entries->erase(entries->begin());
    }

    Entry& entry = (*entries)[key];
    if (now - entry.last_failure >= kForgetAfter)
        entry = Entry();
    ++entry.failures;
    entry.last_failure = now;
    // The next login waits a whole step from this failure.
    entry.next_slot = std::max(entry.next_slot, now + interval(entry.failures, free_failures));

    // Told when the slowing starts and each time the wait has doubled.
    const int over = entry.failures - free_failures;
    if (over > 0 && (over & (over - 1)) == 0)
    {
        LOG(WARNING) << "Logins" << what << key << "are slowed after" << entry.failures
                     << "failed attempts: each answer waits"
                     << interval(entry.failures, free_failures).count() << "ms";
    }
}

void LoginThrottle::forgetOld(QHash<QString, Entry>* entries, Clock::time_point now)
{
    for (auto it = entries->begin(); it != entries->end();)
    {
        if (now - it->last_failure >= kForgetAfter)
            it = entries->erase(it);
        else
            ++it;
    }
}

} // namespace base
