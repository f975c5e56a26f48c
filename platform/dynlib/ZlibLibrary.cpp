// zlib, bound on its first call (the PNG writers' deflate and Adler-32, the metadata readers'
// inflate, the self-tests' fixtures): "--version" and a window that never writes a PNG never
// load it. The functions are zlib's as its header declares them; deflateInit2 and inflateInit2
// are macros over the underscored functions, which are the ones forwarded.
#include <zlib.h>

#include <iterator>

#include "dynlib/LazyLibrary.h"

#define LUMORA_ZLIB_FUNCTIONS(X)                                                         \
    X(uLong, adler32, (uLong a0, const Bytef* a1, uInt a2), (a0, a1, a2))                \
    X(uLong, adler32_combine, (uLong a0, uLong a1, z_off_t a2), (a0, a1, a2))            \
    X(int, compress2, (Bytef * a0, uLongf * a1, const Bytef* a2, uLong a3, int a4),      \
      (a0, a1, a2, a3, a4))                                                              \
    X(uLong, compressBound, (uLong a0), (a0))                                            \
    X(uLong, crc32, (uLong a0, const Bytef* a1, uInt a2), (a0, a1, a2))                  \
    X(int, deflate, (z_streamp a0, int a1), (a0, a1))                                    \
    X(uLong, deflateBound, (z_streamp a0, uLong a1), (a0, a1))                           \
    X(int, deflateEnd, (z_streamp a0), (a0))                                             \
    X(int, deflateSetDictionary, (z_streamp a0, const Bytef* a1, uInt a2), (a0, a1, a2)) \
    X(int, deflateInit2_,                                                                \
      (z_streamp a0, int a1, int a2, int a3, int a4, int a5, const char* a6, int a7),    \
      (a0, a1, a2, a3, a4, a5, a6, a7))                                                  \
    X(int, inflate, (z_streamp a0, int a1), (a0, a1))                                    \
    X(int, inflateEnd, (z_streamp a0), (a0))                                             \
    X(int, inflateInit2_, (z_streamp a0, int a1, const char* a2, int a3), (a0, a1, a2, a3))

namespace {

constexpr const char* kSymbols[] = {LUMORA_ZLIB_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Zlib() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library =
        new lumora::dynlib::LazyLibrary({"libz.so.1"}, kSymbols, std::size(kSymbols), "zlib1g");
    return *library;
}

}  // namespace

#define LUMORA_ZLIB_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Zlib(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_ZLIB_FUNCTIONS(LUMORA_ZLIB_FORWARD)
}
