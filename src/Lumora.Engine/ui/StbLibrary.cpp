// stb_truetype and stb_rect_pack (Debian's libstb), bound when the first font atlas is built
// (Dear ImGui's, on the renderer's pool task): the program starts without them. The functions
// are stb's as its headers declare them.
#include <stb/stb_rect_pack.h>
#include <stb/stb_truetype.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_STB_FUNCTIONS(X)                                                                    \
    X(int, stbtt_GetFontOffsetForIndex, (const unsigned char* data, int index), (data, index))     \
    X(int, stbtt_InitFont, (stbtt_fontinfo * info, const unsigned char* data, int offset),         \
      (info, data, offset))                                                                        \
    X(void, stbrp_init_target,                                                                     \
      (stbrp_context * context, int width, int height, stbrp_node* nodes, int num_nodes),          \
      (context, width, height, nodes, num_nodes))                                                  \
    X(int, stbrp_pack_rects, (stbrp_context * context, stbrp_rect * rects, int num_rects),         \
      (context, rects, num_rects))                                                                 \
    X(int, stbtt_FindGlyphIndex, (const stbtt_fontinfo* info, int unicode_codepoint),              \
      (info, unicode_codepoint))                                                                   \
    X(void, stbtt_GetFontVMetrics,                                                                 \
      (const stbtt_fontinfo* info, int* ascent, int* descent, int* lineGap),                       \
      (info, ascent, descent, lineGap))                                                            \
    X(void, stbtt_GetGlyphBitmapBoxSubpixel,                                                       \
      (const stbtt_fontinfo* font, int glyph, float scale_x, float scale_y, float shift_x,         \
       float shift_y, int* ix0, int* iy0, int* ix1, int* iy1),                                     \
      (font, glyph, scale_x, scale_y, shift_x, shift_y, ix0, iy0, ix1, iy1))                       \
    X(void, stbtt_GetPackedQuad,                                                                   \
      (const stbtt_packedchar* chardata, int pw, int ph, int char_index, float* xpos, float* ypos, \
       stbtt_aligned_quad* q, int align_to_integer),                                               \
      (chardata, pw, ph, char_index, xpos, ypos, q, align_to_integer))                             \
    X(int, stbtt_PackBegin,                                                                        \
      (stbtt_pack_context * spc, unsigned char* pixels, int width, int height,                     \
       int stride_in_bytes, int padding, void* alloc_context),                                     \
      (spc, pixels, width, height, stride_in_bytes, padding, alloc_context))                       \
    X(void, stbtt_PackEnd, (stbtt_pack_context * spc), (spc))                                      \
    X(int, stbtt_PackFontRangesRenderIntoRects,                                                    \
      (stbtt_pack_context * spc, const stbtt_fontinfo* info, stbtt_pack_range* ranges,             \
       int num_ranges, stbrp_rect* rects),                                                         \
      (spc, info, ranges, num_ranges, rects))                                                      \
    X(float, stbtt_ScaleForMappingEmToPixels, (const stbtt_fontinfo* info, float pixels),          \
      (info, pixels))                                                                              \
    X(float, stbtt_ScaleForPixelHeight, (const stbtt_fontinfo* info, float pixels), (info, pixels))

namespace {

constexpr const char* kSymbols[] = {LUMORA_STB_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Stb() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library =
        new lumora::dynlib::LazyLibrary({"libstb.so.0"}, kSymbols, std::size(kSymbols), "libstb0");
    return *library;
}

}  // namespace

#define LUMORA_STB_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Stb(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_STB_FUNCTIONS(LUMORA_STB_FORWARD)
}
