#include "viewer/DrawReplay.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace lumora {

uint64_t DrawReplay::Mix(uint64_t hash, const void* data, size_t bytes) {
    // The library's string hash (a word at a time), folded in with the length so that
    // "ab" + "c" and "a" + "bc" differ.
    const size_t h =
        std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), bytes));
    hash = (hash ^ h) * 1099511628211ull;
    return (hash ^ bytes) * 1099511628211ull;
}

bool DrawReplay::Replay(ImDrawList* list, uint64_t key) const {
    if (!valid_ || key != key_ || !list) return false;
    const int nv = static_cast<int>(vertices_.size());
    const int ni = static_cast<int>(indices_.size());
    // 16-bit indices: the kept geometry must fit after what the command holds already.
    if (sizeof(ImDrawIdx) == 2 && list->_VtxCurrentIdx + unsigned(nv) > 0xFFFF) return false;
    if (nv == 0) return true;
    list->PrimReserve(ni, nv);
    std::memcpy(list->_VtxWritePtr, vertices_.data(), size_t(nv) * sizeof(ImDrawVert));
    list->_VtxWritePtr += nv;
    const unsigned int base = list->_VtxCurrentIdx;
    if (base == base_) {
        std::memcpy(list->_IdxWritePtr, indices_.data(), size_t(ni) * sizeof(ImDrawIdx));
        list->_IdxWritePtr += ni;
    } else {
        // Each kept index is at least base_ and below base_ + nv, so the difference fits.
        for (const ImDrawIdx index : indices_)
            *list->_IdxWritePtr++ = ImDrawIdx(base + (unsigned(index) - base_));
    }
    list->_VtxCurrentIdx += unsigned(nv);
    return true;
}

void DrawReplay::BeginCapture(ImDrawList* list) {
    commands_ = list->CmdBuffer.Size;
    firstVertex_ = list->VtxBuffer.Size;
    firstIndex_ = list->IdxBuffer.Size;
    firstVertexIndex_ = list->_VtxCurrentIdx;
}

void DrawReplay::EndCapture(ImDrawList* list, uint64_t key, ImVec2 size) {
    valid_ = false;
    // Geometry that started a command belongs to another texture or clip rectangle.
    if (list->CmdBuffer.Size != commands_) return;
    const int nv = list->VtxBuffer.Size - firstVertex_;
    const int ni = list->IdxBuffer.Size - firstIndex_;
    if (nv < 0 || ni < 0) return;
    vertices_.assign(list->VtxBuffer.Data + firstVertex_, list->VtxBuffer.Data + firstVertex_ + nv);
    for (int i = 0; i < ni; ++i) {
        const unsigned int index = list->IdxBuffer.Data[firstIndex_ + i];
        if (index < firstVertexIndex_ || index - firstVertexIndex_ >= unsigned(nv)) return;
    }
    indices_.assign(list->IdxBuffer.Data + firstIndex_, list->IdxBuffer.Data + firstIndex_ + ni);
    base_ = firstVertexIndex_;
    size_ = size;
    key_ = key;
    valid_ = true;
}

}  // namespace lumora
