// libjpeg, bound on the first JPEG file the imaging layer reads or writes: the program starts
// without it. The functions are libjpeg's as its header declares them.
// jpeglib.h uses size_t and FILE without declaring them.
#include <cstdio>

#include <jpeglib.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_JPEG_FUNCTIONS(X)                                                                \
    X(void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize),        \
      (cinfo, version, structsize))                                                             \
    X(void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize),    \
      (cinfo, version, structsize))                                                             \
    X(void, jpeg_abort_decompress, (j_decompress_ptr cinfo), (cinfo))                           \
    X(void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))                             \
    X(void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))                         \
    X(void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))                              \
    X(boolean, jpeg_has_multiple_scans, (j_decompress_ptr cinfo), (cinfo))                      \
    X(void, jpeg_mem_dest,                                                                      \
      (j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize),                \
      (cinfo, outbuffer, outsize))                                                              \
    X(int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image),                   \
      (cinfo, require_image))                                                                   \
    X(boolean, jpeg_read_icc_profile,                                                           \
      (j_decompress_ptr cinfo, JOCTET * *icc_data_ptr, unsigned int* icc_data_len),             \
      (cinfo, icc_data_ptr, icc_data_len))                                                      \
    X(JDIMENSION, jpeg_read_scanlines,                                                          \
      (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines),                     \
      (cinfo, scanlines, max_lines))                                                            \
    X(boolean, jpeg_resync_to_restart, (j_decompress_ptr cinfo, int desired), (cinfo, desired)) \
    X(void, jpeg_save_markers,                                                                  \
      (j_decompress_ptr cinfo, int marker_code, unsigned int length_limit),                     \
      (cinfo, marker_code, length_limit))                                                       \
    X(void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))                                 \
    X(void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline),      \
      (cinfo, quality, force_baseline))                                                         \
    X(void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables),              \
      (cinfo, write_all_tables))                                                                \
    X(boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))                        \
    X(struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * err), (err))             \
    X(void, jpeg_write_icc_profile,                                                             \
      (j_compress_ptr cinfo, const JOCTET* icc_data_ptr, unsigned int icc_data_len),            \
      (cinfo, icc_data_ptr, icc_data_len))                                                      \
    X(void, jpeg_write_marker,                                                                  \
      (j_compress_ptr cinfo, int marker, const JOCTET* dataptr, unsigned int datalen),          \
      (cinfo, marker, dataptr, datalen))                                                        \
    X(JDIMENSION, jpeg_write_scanlines,                                                         \
      (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines),                       \
      (cinfo, scanlines, num_lines))

namespace {

constexpr const char* kSymbols[] = {LUMORA_JPEG_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Jpeg() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libjpeg.so.62"}, kSymbols,
                                                           std::size(kSymbols), "libjpeg62-turbo");
    return *library;
}

}  // namespace

#define LUMORA_JPEG_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Jpeg(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_JPEG_FUNCTIONS(LUMORA_JPEG_FORWARD)
}
