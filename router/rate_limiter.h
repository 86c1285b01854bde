// Token buckets per key: each key may take a burst at once, then one token per interval. Keys
// whose bucket is full again are forgotten when the table grows large, and when that is not
// enough the key used longest ago, so strangers cannot make it grow without bound.
// Threading: the router's thread only.

#ifndef ROUTER_RATE_LIMITER_H
#define ROUTER_RATE_LIMITER_H

#include <QHash>

#include <algorithm>
#include <chrono>

namespace router {

template <class Key>
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(int burst, std::chrono::milliseconds interval, int max_keys = 65536)
        : burst_(burst),
          interval_(interval),
          max_keys_(max_keys)
    {
        // Nothing else.
    }

    // Takes one token of |key|; false (nothing taken) when it has none left.
    bool take(const Key& key, Clock::time_point now = Clock::now())
    {
        if (buckets_.size() >= max_keys_ && !buckets_.contains(key))
        {
            for (auto it = buckets_.begin(); it != buckets_.end();)
            {
                if (tokens(*it, now) >= burst_)
                    it = buckets_.erase(it);
                else
                    ++it;
            }
            if (buckets_.size() >= max_keys_)
            {
                auto oldest = buckets_.begin();
                for (auto it = buckets_.begin(); it != buckets_.end(); ++it)
                {
                    if (it->updated < oldest->updated)
                        oldest = it;
                }
                buckets_.erase(oldest);
            }
        }

        auto it = buckets_.find(key);
        if (it == buckets_.end())
            it = buckets_.insert(key, { static_cast<double>(burst_), now });
        it->tokens = tokens(*it, now);
        it->updated = now;
        if (it->tokens < 1.0)
            return false;
        it->tokens -= 1.0;
        return true;
    }

    // Whether |key| has a token now; takes nothing.
    bool available(const Key& key, Clock::time_point now = Clock::now()) const
    {
        auto it = buckets_.find(key);
        return it == buckets_.end() || tokens(*it, now) >= 1.0;
    }

private:
    struct Bucket
    {
        double tokens = 0;
        Clock::time_point updated;
    };

    double tokens(const Bucket& bucket, Clock::time_point now) const
    {
        const double elapsed = std::chrono::duration<double>(now - bucket.updated).count();
        const double per_second = 1.0 / std::chrono::duration<double>(interval_).count();
        return std::min<double>(burst_, bucket.tokens + elapsed * per_second);
    }

    const int burst_;
    const std::chrono::milliseconds interval_;
    const qsizetype max_keys_;
    QHash<Key, Bucket> buckets_;
};

} // namespace router

#endif // ROUTER_RATE_LIMITER_H
