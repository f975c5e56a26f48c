#include "browse/ThumbnailTextures.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lumora {

ThumbnailTextures::ThumbnailTextures(Release release, int32_t capacity)
    : release_(std::move(release)) {
    if (!release_) throw std::invalid_argument("release: A texture release callback is required.");
    SetCapacity(capacity);
}

bool ThumbnailTextures::TryGet(const std::string& path, Handle& texture) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return false;
    it->second.LastUsed = frame_;
    texture = it->second.Texture;
    return true;
}

void ThumbnailTextures::Add(const std::string& path, Handle texture) {
    auto [it, added] = entries_.try_emplace(path);
    Entry& e = it->second;
    const Handle old = e.Texture;
    if (added) e.Order = nextOrder_++;
    e.Texture = texture;
    e.LastUsed = frame_;
    // Stored before the release: a callback that throws leaves no entry naming a freed handle.
    if (!added && old != texture) release_(old);
    if (Count() > capacity_) Trim(capacity_ - capacity_ / 4);
}

void ThumbnailTextures::Trim(int32_t n) {
    if (n < 0) n = 0;
    if (Count() <= n) return;
    using Iter = std::unordered_map<std::string, Entry>::iterator;
    std::vector<Iter> candidates;
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.LastUsed < frame_) candidates.push_back(it);
    std::sort(candidates.begin(), candidates.end(), [](const Iter& a, const Iter& b) {
        if (a->second.LastUsed != b->second.LastUsed)
            return a->second.LastUsed < b->second.LastUsed;
        return a->second.Order < b->second.Order;
    });
    // Erasing one entry leaves the other iterators valid.
    for (const Iter& it : candidates) {
        if (Count() <= n) break;
        const Handle texture = it->second.Texture;
        entries_.erase(it);
        release_(texture);
    }
}

void ThumbnailTextures::ReleaseAll() {
    // Emptied first: a release that throws must not leave entries naming freed handles, and the
    // rest are still released before the failure goes on.
    std::unordered_map<std::string, Entry> taken;
    taken.swap(entries_);
    std::exception_ptr failure;
    for (const auto& [path, e] : taken) {
        try {
            release_(e.Texture);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void ThumbnailTextures::Clear() {
    entries_.clear();
}

}  // namespace lumora
