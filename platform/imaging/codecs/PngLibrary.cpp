// libpng, bound on the first PNG file the imaging layer reads or writes: the program starts
// without it. The functions are libpng's as its header declares them.
#include <png.h>
#include <cstdlib>

#include "dynlib/LazyLibrary.h"

#define LUMORA_PNG_FUNCTIONS(X)                                                                   \
    X(png_infop, png_create_info_struct, (png_const_structrp png_ptr), (png_ptr))                 \
    X(png_structp, png_create_read_struct,                                                        \
      (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn,                 \
       png_error_ptr warn_fn),                                                                    \
      (user_png_ver, error_ptr, error_fn, warn_fn))                                               \
    X(png_structp, png_create_write_struct,                                                       \
      (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn,                 \
       png_error_ptr warn_fn),                                                                    \
      (user_png_ver, error_ptr, error_fn, warn_fn))                                               \
    X(void, png_destroy_read_struct,                                                              \
      (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr),           \
      (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))                                              \
    X(void, png_destroy_write_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr),        \
      (png_ptr_ptr, info_ptr_ptr))                                                                \
    X(png_uint_32, png_get_PLTE,                                                                  \
      (png_const_structrp png_ptr, png_inforp info_ptr, png_colorp * palette, int* num_palette),  \
      (png_ptr, info_ptr, palette, num_palette))                                                  \
    X(png_byte, png_get_bit_depth, (png_const_structrp png_ptr, png_const_inforp info_ptr),       \
      (png_ptr, info_ptr))                                                                        \
    X(png_byte, png_get_color_type, (png_const_structrp png_ptr, png_const_inforp info_ptr),      \
      (png_ptr, info_ptr))                                                                        \
    X(png_uint_32, png_get_eXIf_1,                                                                \
      (png_const_structrp png_ptr, png_const_inforp info_ptr, png_uint_32 * num_exif,             \
       png_bytep * exif),                                                                         \
      (png_ptr, info_ptr, num_exif, exif))                                                        \
    X(png_uint_32, png_get_iCCP,                                                                  \
      (png_const_structrp png_ptr, png_inforp info_ptr, png_charpp name, int* compression_type,   \
       png_bytepp profile, png_uint_32* proflen),                                                 \
      (png_ptr, info_ptr, name, compression_type, profile, proflen))                              \
    X(png_uint_32, png_get_image_height, (png_const_structrp png_ptr, png_const_inforp info_ptr), \
      (png_ptr, info_ptr))                                                                        \
    X(png_uint_32, png_get_image_width, (png_const_structrp png_ptr, png_const_inforp info_ptr),  \
      (png_ptr, info_ptr))                                                                        \
    X(png_voidp, png_get_io_ptr, (png_const_structrp png_ptr), (png_ptr))                         \
    X(size_t, png_get_rowbytes, (png_const_structrp png_ptr, png_const_inforp info_ptr),          \
      (png_ptr, info_ptr))                                                                        \
    X(png_uint_32, png_get_tRNS,                                                                  \
      (png_const_structrp png_ptr, png_inforp info_ptr, png_bytep * trans_alpha, int* num_trans,  \
       png_color_16p* trans_color),                                                               \
      (png_ptr, info_ptr, trans_alpha, num_trans, trans_color))                                   \
    X(void, png_read_image, (png_structrp png_ptr, png_bytepp image), (png_ptr, image))           \
    X(void, png_read_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))      \
    X(void, png_read_update_info, (png_structrp png_ptr, png_inforp info_ptr),                    \
      (png_ptr, info_ptr))                                                                        \
    X(void, png_set_IHDR,                                                                         \
      (png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height,    \
       int bit_depth, int color_type, int interlace_method, int compression_method,               \
       int filter_method),                                                                        \
      (png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method,                 \
       compression_method, filter_method))                                                        \
    X(void, png_set_PLTE,                                                                         \
      (png_structrp png_ptr, png_inforp info_ptr, png_const_colorp palette, int num_palette),     \
      (png_ptr, info_ptr, palette, num_palette))                                                  \
    X(void, png_set_benign_errors, (png_structrp png_ptr, int allowed), (png_ptr, allowed))       \
    X(void, png_set_bgr, (png_structrp png_ptr), (png_ptr))                                       \
    X(void, png_set_chunk_malloc_max,                                                             \
      (png_structrp png_ptr, png_alloc_size_t user_chunk_cache_max),                              \
      (png_ptr, user_chunk_cache_max))                                                            \
    X(void, png_set_crc_action, (png_structrp png_ptr, int crit_action, int ancil_action),        \
      (png_ptr, crit_action, ancil_action))                                                       \
    X(void, png_set_expand, (png_structrp png_ptr), (png_ptr))                                    \
    X(void, png_set_expand_gray_1_2_4_to_8, (png_structrp png_ptr), (png_ptr))                    \
    X(void, png_set_filler, (png_structrp png_ptr, png_uint_32 filler, int flags),                \
      (png_ptr, filler, flags))                                                                   \
    X(void, png_set_gray_to_rgb, (png_structrp png_ptr), (png_ptr))                               \
    X(void, png_set_iCCP,                                                                         \
      (png_const_structrp png_ptr, png_inforp info_ptr, png_const_charp name,                     \
       int compression_type, png_const_bytep profile, png_uint_32 proflen),                       \
      (png_ptr, info_ptr, name, compression_type, profile, proflen))                              \
    X(int, png_set_interlace_handling, (png_structrp png_ptr), (png_ptr))                         \
    X(jmp_buf*, png_set_longjmp_fn,                                                               \
      (png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size),                    \
      (png_ptr, longjmp_fn, jmp_buf_size))                                                        \
    X(void, png_set_packing, (png_structrp png_ptr), (png_ptr))                                   \
    X(void, png_set_read_fn, (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn),   \
      (png_ptr, io_ptr, read_data_fn))                                                            \
    X(void, png_set_swap, (png_structrp png_ptr), (png_ptr))                                      \
    X(void, png_set_tRNS,                                                                         \
      (png_structrp png_ptr, png_inforp info_ptr, png_const_bytep trans_alpha, int num_trans,     \
       png_const_color_16p trans_color),                                                          \
      (png_ptr, info_ptr, trans_alpha, num_trans, trans_color))                                   \
    X(void, png_set_user_limits,                                                                  \
      (png_structrp png_ptr, png_uint_32 user_width_max, png_uint_32 user_height_max),            \
      (png_ptr, user_width_max, user_height_max))                                                 \
    X(void, png_set_write_fn,                                                                     \
      (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr write_data_fn,                          \
       png_flush_ptr output_flush_fn),                                                            \
      (png_ptr, io_ptr, write_data_fn, output_flush_fn))                                          \
    X(void, png_write_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))      \
    X(void, png_write_image, (png_structrp png_ptr, png_bytepp image), (png_ptr, image))          \
    X(void, png_write_info, (png_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))

namespace {

constexpr const char* kSymbols[] = {
    LUMORA_PNG_FUNCTIONS(LUMORA_DYNLIB_SYMBOL) "png_error",
    "png_longjmp",
};

lumora::dynlib::LazyLibrary& Png() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libpng16.so.16"}, kSymbols,
                                                           std::size(kSymbols), "libpng16-16");
    return *library;
}

}  // namespace

#define LUMORA_PNG_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Png(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_PNG_FUNCTIONS(LUMORA_PNG_FORWARD)

// The two that never return (the library jumps back to the caller's setjmp point). Both are
// only ever called once the library is loaded (from inside its own callbacks), so the lookup
// never throws here.
LUMORA_DYNLIB_HIDDEN(png_error)
void png_error(png_const_structrp png_ptr, png_const_charp error_message) {
    constexpr size_t index = lumora::dynlib::IndexOf(kSymbols, "png_error");
    using Error = void (*)(png_const_structrp, png_const_charp);
    reinterpret_cast<Error>(Png().Function(index))(png_ptr, error_message);
    std::abort();
}

LUMORA_DYNLIB_HIDDEN(png_longjmp)
void png_longjmp(png_const_structrp png_ptr, int val) {
    constexpr size_t index = lumora::dynlib::IndexOf(kSymbols, "png_longjmp");
    using Jump = void (*)(png_const_structrp, int);
    reinterpret_cast<Jump>(Png().Function(index))(png_ptr, val);
    std::abort();
}
}
