// The UI thread's heap for a window's start. Before the first frame that thread fills a few
// dozen MB of fresh memory: the software renderer zeroes every new texture and surface (the
// back buffer, the picture, the font atlas). Blocks of that size are mapped one by one by the
// allocator, and each 4 KiB page of them costs a page fault: here about 2.6 ms per MB, more
// than drawing the frame.
#pragma once

#include <cstddef>

namespace lumora::StartHeap {

// What Prepare grows the heap by: the start's textures and surfaces with room to spare. Only
// the 2 MiB runs that get touched become resident.
inline constexpr size_t kBytes = size_t{48} << 20;

// On the UI thread, before its device work. Fixes the allocator's thresholds at the highest
// values its own moving ones reach (blocks up to 32 MB from the heap, up to 64 MB of free heap
// kept), grows this thread's heap by kBytes at once and advises that range for huge pages: the
// start's blocks then come from it, a fault per 2 MiB. Without transparent huge pages on the
// system the advice does nothing and the heap behaves as before.
void Prepare();

}  // namespace lumora::StartHeap
