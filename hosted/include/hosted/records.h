// Record lists of the platform's stand-ins that keep only the latest entries, so a long run does not grow them without bound.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace hosted {

// How many entries a record list keeps: far more than any test reads after
// clearing it, little enough that a module running for days stays small.
inline constexpr size_t kRecordLimit = 1u << 16;

// A list of records that drops its oldest entry when a new one would pass
// the limit.  Guarded by its owner's lock, as the vector it replaces was.
// References to entries stay valid while later ones are added, until the
// entry itself is dropped.
template <class T, size_t Limit = kRecordLimit>
class RecentRecords {
public:
    void push_back(T value) { emplace_back(std::move(value)); }

    template <class... Args>
    T &emplace_back(Args &&...args)
    {
        if (items_.size() >= Limit)
            items_.pop_front();
        return items_.emplace_back(std::forward<Args>(args)...);
    }

    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }
    T &back() { return items_.back(); }
    const T &back() const { return items_.back(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

    // The entries kept, oldest first.
    std::vector<T> ToVector() const { return std::vector<T>(items_.begin(), items_.end()); }
    operator std::vector<T>() const { return ToVector(); }

    static constexpr size_t limit() { return Limit; }

private:
    std::deque<T> items_;
};

} // namespace hosted
