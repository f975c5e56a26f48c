// ICU, bound on its first call (the first folder listing's collation, the first case fold): a
// mode that never sorts or folds a name never loads it. The functions are ICU's C interface as
// its headers declare them; their symbols carry the library's version ("ucol_open_72"), and the
// library file is the one of the same version, so headers and library always agree.
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_ICU_FUNCTIONS(X)                                                                  \
    X(int8_t, u_charType, (UChar32 c), (c))                                                      \
    X(UChar32, u_foldCase, (UChar32 c, uint32_t options), (c, options))                          \
    X(UBool, u_isUWhiteSpace, (UChar32 c), (c))                                                  \
    X(UChar32, u_toupper, (UChar32 c), (c))                                                      \
    X(UChar*, u_strFromUTF8WithSub,                                                              \
      (UChar * dest, int32_t destCapacity, int32_t * pDestLength, const char* src,               \
       int32_t srcLength, UChar32 subchar, int32_t* pNumSubstitutions, UErrorCode* pErrorCode),  \
      (dest, destCapacity, pDestLength, src, srcLength, subchar, pNumSubstitutions, pErrorCode)) \
    X(UCollator*, ucol_open, (const char* loc, UErrorCode* status), (loc, status))               \
    X(UCollator*, ucol_clone, (const UCollator* coll, UErrorCode* status), (coll, status))       \
    X(void, ucol_close, (UCollator * coll), (coll))                                              \
    X(void, ucol_setAttribute,                                                                   \
      (UCollator * coll, UColAttribute attr, UColAttributeValue value, UErrorCode * status),     \
      (coll, attr, value, status))                                                               \
    X(int32_t, ucol_getSortKey,                                                                  \
      (const UCollator* coll, const UChar* source, int32_t sourceLength, uint8_t* result,        \
       int32_t resultLength),                                                                    \
      (coll, source, sourceLength, result, resultLength))

namespace {

constexpr const char* kSymbols[] = {LUMORA_ICU_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Icu() {
    // The collation library; it brings the common library (u_*) as its own dependency, and the
    // lookups reach both.
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary(
        {"libicui18n.so." LUMORA_DYNLIB_STRING(U_ICU_VERSION_MAJOR_NUM)}, kSymbols,
        std::size(kSymbols), "libicu" LUMORA_DYNLIB_STRING(U_ICU_VERSION_MAJOR_NUM));
    return *library;
}

}  // namespace

#define LUMORA_ICU_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Icu(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_ICU_FUNCTIONS(LUMORA_ICU_FORWARD)
}
