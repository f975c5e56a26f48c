// giflib, bound on the first GIF file the imaging layer reads or writes: the program starts
// without it. The functions are giflib's as its header declares them.
#include <gif_lib.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_GIF_FUNCTIONS(X)                                                                    \
    X(int, DGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))           \
    X(int, DGifGetExtension, (GifFileType * GifFile, int* GifExtCode, GifByteType** GifExtension), \
      (GifFile, GifExtCode, GifExtension))                                                         \
    X(int, DGifGetExtensionNext, (GifFileType * GifFile, GifByteType * *GifExtension),             \
      (GifFile, GifExtension))                                                                     \
    X(int, DGifGetImageDesc, (GifFileType * GifFile), (GifFile))                                   \
    X(int, DGifGetLine, (GifFileType * GifFile, GifPixelType * GifLine, int GifLineLen),           \
      (GifFile, GifLine, GifLineLen))                                                              \
    X(int, DGifGetRecordType, (GifFileType * GifFile, GifRecordType * GifType),                    \
      (GifFile, GifType))                                                                          \
    X(GifFileType*, DGifOpen, (void* userPtr, InputFunc readFunc, int* Error),                     \
      (userPtr, readFunc, Error))                                                                  \
    X(int, EGifCloseFile, (GifFileType * GifFile, int* ErrorCode), (GifFile, ErrorCode))           \
    X(GifFileType*, EGifOpen, (void* userPtr, OutputFunc writeFunc, int* Error),                   \
      (userPtr, writeFunc, Error))                                                                 \
    X(int, EGifPutExtension,                                                                       \
      (GifFileType * GifFile, const int GifExtCode, const int GifExtLen,                           \
       const void* GifExtension),                                                                  \
      (GifFile, GifExtCode, GifExtLen, GifExtension))                                              \
    X(int, EGifPutImageDesc,                                                                       \
      (GifFileType * GifFile, const int GifLeft, const int GifTop, const int GifWidth,             \
       const int GifHeight, const bool GifInterlace, const ColorMapObject* GifColorMap),           \
      (GifFile, GifLeft, GifTop, GifWidth, GifHeight, GifInterlace, GifColorMap))                  \
    X(int, EGifPutLine, (GifFileType * GifFile, GifPixelType * GifLine, int GifLineLen),           \
      (GifFile, GifLine, GifLineLen))                                                              \
    X(int, EGifPutScreenDesc,                                                                      \
      (GifFileType * GifFile, const int GifWidth, const int GifHeight, const int GifColorRes,      \
       const int GifBackGround, const ColorMapObject* GifColorMap),                                \
      (GifFile, GifWidth, GifHeight, GifColorRes, GifBackGround, GifColorMap))                     \
    X(void, EGifSetGifVersion, (GifFileType * GifFile, const bool gif89), (GifFile, gif89))        \
    X(void, GifFreeMapObject, (ColorMapObject * Object), (Object))                                 \
    X(ColorMapObject*, GifMakeMapObject, (int ColorCount, const GifColorType* ColorMap),           \
      (ColorCount, ColorMap))

namespace {

constexpr const char* kSymbols[] = {LUMORA_GIF_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Gif() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library =
        new lumora::dynlib::LazyLibrary({"libgif.so.7"}, kSymbols, std::size(kSymbols), "libgif7");
    return *library;
}

}  // namespace

#define LUMORA_GIF_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Gif(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_GIF_FUNCTIONS(LUMORA_GIF_FORWARD)
}
