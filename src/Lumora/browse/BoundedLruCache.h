// The one cache of decoded pictures: a least-recently-used map whose values' total size, in
// bytes measured by the owner's function, stays within a budget. An entry larger than the whole
// budget is kept alone rather than refused: the picture just decoded is the one on screen.
//
// Any thread may call it; one lock guards the bookkeeping. The size function runs before the
// lock and the eviction callback after it, so either may call back into the cache or take other
// locks. Values that leave the cache are also destroyed after the lock: releasing a picture's
// pixels must not hold up other threads' lookups.
//
// The callback hears of every entry that leaves, for any reason (evicted for room, replaced by
// Set even with the same value, removed, cleared, evicted by a smaller budget), in the order
// they were noted; one that throws is ignored and the remaining pairs are still reported.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumora {

template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class BoundedLruCache {
public:
    using SizeOf = std::function<int64_t(const V&)>;
    using OnEvict = std::function<void(const K&, const V&)>;

    // A negative budget is std::out_of_range naming "budgetBytes".
    BoundedLruCache(int64_t budgetBytes, SizeOf sizeOf, OnEvict onEvict = nullptr)
        : sizeOf_(std::move(sizeOf)), onEvict_(std::move(onEvict)) {
        if (budgetBytes < 0) throw std::out_of_range("budgetBytes: The budget cannot be negative.");
        if (!sizeOf_) throw std::invalid_argument("sizeOf: A size function is required.");
        budget_ = budgetBytes;
    }
    BoundedLruCache(const BoundedLruCache&) = delete;
    BoundedLruCache& operator=(const BoundedLruCache&) = delete;

    int64_t Budget() const {
        std::lock_guard lock(mutex_);
        return budget_;
    }

    // Evicts the least recent entries until the cache fits, but never the most recent one. A
    // negative value is std::out_of_range naming "value".
    void SetBudget(int64_t value) {
        if (value < 0) throw std::out_of_range("value: The budget cannot be negative.");
        Noted noted;
        {
            std::lock_guard lock(mutex_);
            budget_ = value;
            while (bytes_ > budget_ && tail_ && tail_ != head_)
                EvictTailLocked(noted);
        }
        Report(noted);
    }

    // True and the value when present (the entry becomes the most recent); false and V{} when
    // absent. Allocates nothing.
    bool TryGet(const K& key, V& value) {
        // Assigned after the lock: the caller's old value may be the last owner of something
        // whose release must not hold up other threads.
        V found{};
        bool hit = false;
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(key);
            if (it != map_.end()) {
                Node* n = &it->second;
                if (n != head_) {
                    UnlinkLocked(n);
                    PushHeadLocked(n);
                }
                found = n->Value;
                hit = true;
            }
        }
        value = std::move(found);
        return hit;
    }

    // Inserts or replaces the entry as the most recent, then evicts older entries while the
    // total exceeds the budget; the entry just set is never evicted by its own insertion.
    void Set(const K& key, V value) {
        // Measured before the lock: a size function may be slow or call back in.
        int64_t size = sizeOf_(value);
        if (size < 0) size = 0;
        std::optional<V> replaced;
        Noted noted;
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(key);
            Node* n = nullptr;
            if (it != map_.end()) {
                // The node is reused in place: a replacement allocates nothing.
                n = &it->second;
                UnlinkLocked(n);
                bytes_ -= n->Size;
                replaced.emplace(std::move(n->Value));
            }
            // Older entries go first (oldest first) until the new one fits; checked as
            // bytes_ > budget_ - size so no sum can overflow: afterwards the total is at most
            // the budget, or the new entry stands alone. The new entry is not in the list yet,
            // so it cannot be chosen.
            Handle spare;
            while (tail_ && bytes_ > budget_ - size)
                spare = EvictTailLocked(noted);
            if (!n) {
                typename Map::iterator at;
                if (spare) {
                    // The last evicted map node carries the new entry: an insertion that
                    // evicts frees and allocates nothing.
                    spare.key() = key;
                    spare.mapped() = Node{};
                    at = map_.insert(std::move(spare)).position;
                } else {
                    at = map_.try_emplace(key).first;
                }
                n = &at->second;
                n->Key = &at->first;
            }
            n->Value = std::move(value);
            n->Size = size;
            PushHeadLocked(n);
            bytes_ += size;
        }
        if (onEvict_) {
            if (replaced) Call(key, *replaced);
            Report(noted);
        }
    }

    // True when the key was present; its pair is reported.
    bool Remove(const K& key) {
        Noted noted;
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(key);
            if (it == map_.end()) return false;
            Node* n = &it->second;
            UnlinkLocked(n);
            bytes_ -= n->Size;
            auto handle = map_.extract(it);
            noted.emplace_back(std::move(handle.key()), std::move(handle.mapped().Value));
        }
        Report(noted);
        return true;
    }

    // Removes every entry; the pairs are reported newest first.
    void Clear() {
        Noted noted;
        {
            std::lock_guard lock(mutex_);
            noted.reserve(map_.size());
            for (Node* n = head_; n; n = n->Older)
                noted.emplace_back(*n->Key, std::move(n->Value));
            map_.clear();
            head_ = tail_ = nullptr;
            bytes_ = 0;
        }
        Report(noted);
    }

    int32_t Count() const {
        std::lock_guard lock(mutex_);
        return static_cast<int32_t>(map_.size());
    }

    int64_t Bytes() const {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    // Lives in the map: unordered_map never moves its elements, so the list links stay valid.
    struct Node {
        V Value{};
        int64_t Size = 0;
        Node* Newer = nullptr;
        Node* Older = nullptr;
        const K* Key = nullptr;
    };
    // The pairs that left, in order. Most calls note at most one, which stays inline: the
    // common eviction allocates no list.
    class Noted {
    public:
        template <typename... A>
        void emplace_back(A&&... a) {
            if (!first_)
                first_.emplace(std::forward<A>(a)...);
            else
                more_.emplace_back(std::forward<A>(a)...);
        }
        void reserve(size_t n) {
            if (n > 1) more_.reserve(n - 1);
        }
        template <typename F>
        void ForEach(F&& f) const {
            if (!first_) return;
            f(first_->first, first_->second);
            for (const auto& [k, v] : more_)
                f(k, v);
        }

    private:
        std::optional<std::pair<K, V>> first_;
        std::vector<std::pair<K, V>> more_;
    };
    using Map = std::unordered_map<K, Node, Hash, Eq>;
    using Handle = typename Map::node_type;

    void UnlinkLocked(Node* n) {
        (n->Newer ? n->Newer->Older : head_) = n->Older;
        (n->Older ? n->Older->Newer : tail_) = n->Newer;
        n->Newer = n->Older = nullptr;
    }

    void PushHeadLocked(Node* n) {
        n->Older = head_;
        n->Newer = nullptr;
        if (head_) head_->Newer = n;
        head_ = n;
        if (!tail_) tail_ = n;
    }

    // The pair is moved out and destroyed by the caller, after the lock; the emptied map node
    // is returned for reuse.
    Handle EvictTailLocked(Noted& noted) {
        Node* n = tail_;
        UnlinkLocked(n);
        bytes_ -= n->Size;
        Handle handle = map_.extract(*n->Key);
        noted.emplace_back(std::move(handle.key()), std::move(handle.mapped().Value));
        return handle;
    }

    void Call(const K& key, const V& value) {
        try {
            onEvict_(key, value);
        } catch (...) {
            // The owner's callback failing must not break the cache or skip the other pairs.
        }
    }

    void Report(const Noted& noted) {
        if (!onEvict_) return;
        noted.ForEach([this](const K& k, const V& v) { Call(k, v); });
    }

    const SizeOf sizeOf_;
    const OnEvict onEvict_;
    mutable std::mutex mutex_;
    Map map_;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int64_t budget_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace lumora
