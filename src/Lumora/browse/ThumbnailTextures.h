// One window's GPU textures of thumbnails, by path, each stamped with the frame that last drew
// it. The count is held near `Capacity` by trimming the least recently drawn, but a texture
// drawn in the current frame is never released: a big grid may go over for that frame.
//
// Handles are the renderer's image ids (64-bit, never reused); this class never touches the
// GPU itself, it only hands handles to the release callback. UI thread only.
//
// Paths compare exactly (with case): "A.png" and "a.png" are two files, and sharing one texture
// would show the wrong thumbnail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace lumora {

class ThumbnailTextures {
public:
    using Handle = uint64_t;
    using Release = std::function<void(Handle)>;

    static constexpr int32_t DefaultCapacity = 700;

    // A negative capacity counts as 0.
    ThumbnailTextures(Release release, int32_t capacity = DefaultCapacity);
    ThumbnailTextures(const ThumbnailTextures&) = delete;
    ThumbnailTextures& operator=(const ThumbnailTextures&) = delete;

    // On a hit, stamps the entry with the current frame.
    bool TryGet(const std::string& path, Handle& texture);
    // Stores the texture stamped with the current frame, releasing a different handle the path
    // held; over Capacity, trims to Capacity - Capacity / 4 so a full window does not trim again
    // at the next Add.
    void Add(const std::string& path, Handle texture);
    // Releases textures not drawn in the current frame, least recently drawn first (equal
    // frames in the order they were first added), until at most n remain.
    void Trim(int32_t n);
    // Releases every texture and empties the object.
    void ReleaseAll();
    // Forgets every entry without releasing: the textures went with the device or the window.
    void Clear();

    int64_t Frame() const { return frame_; }
    void SetFrame(int64_t frame) { frame_ = frame; }
    int32_t Capacity() const { return capacity_; }
    // Does not trim by itself: the caller (the application's rebalance) trims when it lowers it.
    void SetCapacity(int32_t capacity) { capacity_ = capacity < 0 ? 0 : capacity; }
    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

private:
    struct Entry {
        Handle Texture = 0;
        int64_t LastUsed = 0;
        // When the path first came in: the tie-break that keeps Trim's order stable.
        uint64_t Order = 0;
    };

    const Release release_;
    std::unordered_map<std::string, Entry> entries_;
    int64_t frame_ = 0;
    int32_t capacity_ = 0;
    uint64_t nextOrder_ = 0;
};

}  // namespace lumora
