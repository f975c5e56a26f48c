#include "canvas/TextureRecycler.h"

#include <utility>

namespace lumora {

namespace {

// The two views each hold the texture, so an entry that alone holds its objects sees the
// texture three times and each view once.
bool HeldOnlyByEntry(const TextureRecycler::Entry& e) {
    return e.texture && e.srgb && e.raw && e.srgb.use_count() == 1 && e.raw.use_count() == 1 &&
           e.texture.use_count() == 3 && e.srgb->Texture() == e.texture &&
           e.raw->Texture() == e.texture;
}

}  // namespace

TextureRecycler::~TextureRecycler() {
    Clear();
}

std::optional<TextureRecycler::Entry> TextureRecycler::Take(uint32_t width, uint32_t height) {
    for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
        const gpu::Texture2DDesc& d = it->texture->Desc();
        if (d.Width != width || d.Height != height) continue;
        Entry e = std::move(*it);
        spares_.erase(std::next(it).base());
        return e;
    }
    return std::nullopt;
}

void TextureRecycler::Give(Entry entry) {
    if (!HeldOnlyByEntry(entry)) return;  // the entry lets go of its share on the way out
    if (spares_.size() >= kMaxSpares) spares_.pop_front();
    spares_.push_back(std::move(entry));
}

void TextureRecycler::Clear() {
    while (!spares_.empty())
        spares_.pop_front();
}

}  // namespace lumora
