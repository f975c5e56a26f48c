// Picture textures whose GpuImage was released, kept for the next upload of the same size.
// Making a texture is the dear part of an upload: the driver allocates and clears the whole mip
// chain (on a software device a 6000 x 4000 picture spends several times its decode there),
// while writing new pixels into a texture that exists costs about one copy. A viewer stepping
// through a camera's pictures uploads one size over and over, so a released texture is
// almost always the right one for the next picture.
//
// One per canvas, UI thread only. It keeps at most kMaxSpares textures (the picture and its
// preview of the previous step); the oldest goes first. A texture comes back only when nothing
// but its GpuImage still held it, so a picture someone still reads is never overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "gpu/Gpu.h"

namespace lumora {

class TextureRecycler {
public:
    static constexpr size_t kMaxSpares = 2;

    // A texture with its two views. Members go in reverse order, so destroying an entry lets
    // go of the sRGB view, then the raw view, then the texture (the GpuImage's release order).
    struct Entry {
        std::shared_ptr<gpu::Texture2D> texture;
        std::shared_ptr<gpu::ShaderResourceView> raw;
        std::shared_ptr<gpu::ShaderResourceView> srgb;
    };

    TextureRecycler() = default;
    ~TextureRecycler();
    TextureRecycler(const TextureRecycler&) = delete;
    TextureRecycler& operator=(const TextureRecycler&) = delete;

    // The newest spare of this size, taken out of the recycler; none when no spare fits.
    std::optional<Entry> Take(uint32_t width, uint32_t height);
    // Keeps the entry for a later upload, or lets go of it at once when anything besides the
    // entry still holds the texture or a view (a binding, a copy of a view).
    void Give(Entry entry);
    // Lets go of every spare, oldest first.
    void Clear();
    size_t Count() const { return spares_.size(); }

private:
    std::deque<Entry> spares_;  // oldest first
};

}  // namespace lumora
