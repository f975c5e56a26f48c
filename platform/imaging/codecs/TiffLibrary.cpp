// libtiff, bound on the first TIFF file the imaging layer reads or writes: the program starts
// without it and the compression libraries it brings (JBIG, LERC, LZMA, Zstandard, ...). The
// functions are libtiff's as its header declares them.
#include <tiffio.h>
#include <cstdarg>

#include "dynlib/LazyLibrary.h"

#define LUMORA_TIFF_FUNCTIONS(X)                                                                 \
    X(TIFF*, TIFFClientOpenExt,                                                                  \
      (const char* a0, const char* a1, thandle_t a2, TIFFReadWriteProc a3, TIFFReadWriteProc a4, \
       TIFFSeekProc a5, TIFFCloseProc a6, TIFFSizeProc a7, TIFFMapFileProc a8,                   \
       TIFFUnmapFileProc a9, TIFFOpenOptions* opts),                                             \
      (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, opts))                                            \
    X(void, TIFFClose, (TIFF * tif), (tif))                                                      \
    X(uint32_t, TIFFDefaultStripSize, (TIFF * tif, uint32_t request), (tif, request))            \
    X(int, TIFFIsTiled, (TIFF * a0), (a0))                                                       \
    X(TIFFOpenOptions*, TIFFOpenOptionsAlloc, (void), ())                                        \
    X(void, TIFFOpenOptionsFree, (TIFFOpenOptions * a0), (a0))                                   \
    X(void, TIFFOpenOptionsSetErrorHandlerExtR,                                                  \
      (TIFFOpenOptions * opts, TIFFErrorHandlerExtR handler, void* errorhandler_user_data),      \
      (opts, handler, errorhandler_user_data))                                                   \
    X(void, TIFFOpenOptionsSetMaxSingleMemAlloc,                                                 \
      (TIFFOpenOptions * opts, tmsize_t max_single_mem_alloc), (opts, max_single_mem_alloc))     \
    X(void, TIFFOpenOptionsSetWarningHandlerExtR,                                                \
      (TIFFOpenOptions * opts, TIFFErrorHandlerExtR handler, void* warnhandler_user_data),       \
      (opts, handler, warnhandler_user_data))                                                    \
    X(int, TIFFRGBAImageBegin, (TIFFRGBAImage * a0, TIFF * a1, int a2, char* a3),                \
      (a0, a1, a2, a3))                                                                          \
    X(void, TIFFRGBAImageEnd, (TIFFRGBAImage * a0), (a0))                                        \
    X(int, TIFFRGBAImageGet, (TIFFRGBAImage * a0, uint32_t * a1, uint32_t a2, uint32_t a3),      \
      (a0, a1, a2, a3))                                                                          \
    X(int, TIFFRGBAImageOK, (TIFF * a0, char* a1), (a0, a1))                                     \
    X(int, TIFFReadRGBAImageOriented,                                                            \
      (TIFF * a0, uint32_t a1, uint32_t a2, uint32_t * a3, int a4, int a5),                      \
      (a0, a1, a2, a3, a4, a5))                                                                  \
    X(int, TIFFReadScanline, (TIFF * tif, void* buf, uint32_t row, uint16_t sample),             \
      (tif, buf, row, sample))                                                                   \
    X(tmsize_t, TIFFScanlineSize, (TIFF * tif), (tif))                                           \
    X(int, TIFFWriteDirectory, (TIFF * a0), (a0))                                                \
    X(int, TIFFWriteScanline, (TIFF * tif, void* buf, uint32_t row, uint16_t sample),            \
      (tif, buf, row, sample))                                                                   \
    X(int, TIFFVGetField, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap))                \
    X(int, TIFFVGetFieldDefaulted, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap))       \
    X(int, TIFFVSetField, (TIFF * tif, uint32_t tag, va_list ap), (tif, tag, ap))

namespace {

constexpr const char* kSymbols[] = {LUMORA_TIFF_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Tiff() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libtiff.so.6"}, kSymbols,
                                                           std::size(kSymbols), "libtiff6");
    return *library;
}

}  // namespace

#define LUMORA_TIFF_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Tiff(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_TIFF_FUNCTIONS(LUMORA_TIFF_FORWARD)

// The tag accessors take the tag's values as variadic arguments; each forwards its list to the
// library's own va_list form.
LUMORA_DYNLIB_HIDDEN(TIFFGetField)
int TIFFGetField(TIFF* tif, uint32_t tag, ...) {
    va_list args;
    va_start(args, tag);
    int result = 0;
    try {
        result = TIFFVGetField(tif, tag, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

LUMORA_DYNLIB_HIDDEN(TIFFGetFieldDefaulted)
int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...) {
    va_list args;
    va_start(args, tag);
    int result = 0;
    try {
        result = TIFFVGetFieldDefaulted(tif, tag, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}

LUMORA_DYNLIB_HIDDEN(TIFFSetField)
int TIFFSetField(TIFF* tif, uint32_t tag, ...) {
    va_list args;
    va_start(args, tag);
    int result = 0;
    try {
        result = TIFFVSetField(tif, tag, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}
}
