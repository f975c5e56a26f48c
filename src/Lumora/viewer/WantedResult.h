// Publishing a background result that belongs to one wanted key (a picture, a path) without a
// lock. The UI thread stores the wanted key and then clears the result; a job stores its result
// with one exchange when its key is still the wanted one, and takes it back when the key changed
// between its check and its store. A stale result therefore never stays visible, and a newer
// job's result is never taken back (the retraction only replaces the job's own pointer).
#pragma once

#include <atomic>
#include <memory>

namespace lumora {

// `same(wanted, key)` compares keys; true when the result was published and kept.
template <class Key, class Value, class Same>
bool PublishIfWanted(const std::atomic<std::shared_ptr<const Key>>& wanted,
                     std::atomic<std::shared_ptr<const Value>>& result,
                     const std::shared_ptr<const Key>& key, std::shared_ptr<const Value> value,
                     Same same) {
    if (!same(wanted.load(), key)) return false;
    const std::shared_ptr<const Value> mine = value;
    result.exchange(std::move(value));
    if (same(wanted.load(), key)) return true;
    std::shared_ptr<const Value> expected = mine;
    result.compare_exchange_strong(expected, nullptr);
    return false;
}

}  // namespace lumora
