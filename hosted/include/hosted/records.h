// Record lists of the platform's stand-ins that keep only the latest entries, so a long run does not grow them without bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <utility>
#include <vector>

namespace hosted {

// How many entries a record list keeps: far more than any test reads after
// clearing it, little enough that a module running for days stays small.
inline constexpr size_t kRecordLimit = 1u << 16;

// The environment variable PXA_RECORD_LIMIT, a number from 1 up, lowers the
// limit of every record list, so that a test fills a list past it quickly;
// 0 when it is not set.
inline size_t RecordLimitFromEnvironment()
{
    static const size_t limit = [] {
        const char *text = std::getenv("PXA_RECORD_LIMIT");
        char *end = nullptr;
        unsigned long long value = text ? std::strtoull(text, &end, 10) : 0;
        return text && *text && *end == '\0' ? size_t(value) : size_t(0);
    }();
    return limit;
}

// A list of records that drops its oldest entry when a new one would pass
// the limit.  Guarded by its owner's lock, as the vector it replaces was.
// References to entries stay valid while later ones are added, until the
// entry itself is dropped.  Besides the entries kept it counts every entry
// added since it was made or last cleared: a reader that waits for new
// entries compares counts, which go on growing once the list is full while
// its size stays at the limit.
template <class T, size_t Limit = kRecordLimit>
class RecentRecords {
public:
    void push_back(T value) { emplace_back(std::move(value)); }

    template <class... Args>
    T &emplace_back(Args &&...args)
    {
        if (items_.size() >= limit())
            items_.pop_front();
        ++count_;
        return items_.emplace_back(std::forward<Args>(args)...);
    }

    void clear()
    {
        items_.clear();
        count_ = 0;
    }
    bool empty() const { return items_.empty(); }
    // The entries kept.
    size_t size() const { return items_.size(); }
    // The entries added since the list was made or last cleared, kept or
    // dropped; entry n of them (from 0) is kept while n >= count() - size().
    size_t count() const { return count_; }
    // The entries kept from entry `first` of count() on, oldest first.
    std::vector<T> Since(size_t first) const
    {
        size_t dropped = count_ - items_.size();
        size_t skip = first > dropped ? std::min(first - dropped, items_.size()) : 0;
        return std::vector<T>(items_.begin() + std::ptrdiff_t(skip), items_.end());
    }
    T &back() { return items_.back(); }
    const T &back() const { return items_.back(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

    // The entries kept, oldest first.
    std::vector<T> ToVector() const { return std::vector<T>(items_.begin(), items_.end()); }
    operator std::vector<T>() const { return ToVector(); }

    static size_t limit()
    {
        size_t lowered = RecordLimitFromEnvironment();
        return lowered ? std::min(Limit, lowered) : Limit;
    }

private:
    std::deque<T> items_;
    size_t count_ = 0;
};

} // namespace hosted
