// PCRE2 (8-bit), bound on the first regular expression (the scrubbing of an error report, a
// batch rename): the program starts without it. The functions are PCRE2's as its header declares
// them; their symbols carry the code unit width ("pcre2_compile_8").
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "dynlib/LazyLibrary.h"

#define LUMORA_PCRE2_FUNCTIONS(X)                                                               \
    X(pcre2_code*, pcre2_compile,                                                               \
      (PCRE2_SPTR pattern, PCRE2_SIZE length, uint32_t options, int* error, PCRE2_SIZE* offset, \
       pcre2_compile_context* context),                                                         \
      (pattern, length, options, error, offset, context))                                       \
    X(void, pcre2_code_free, (pcre2_code * code), (code))                                       \
    X(int, pcre2_jit_compile, (pcre2_code * code, uint32_t options), (code, options))           \
    X(int, pcre2_get_error_message, (int code, PCRE2_UCHAR* buffer, PCRE2_SIZE size),           \
      (code, buffer, size))                                                                     \
    X(pcre2_match_context*, pcre2_match_context_create, (pcre2_general_context * general),      \
      (general))                                                                                \
    X(void, pcre2_match_context_free, (pcre2_match_context * context), (context))               \
    X(int, pcre2_set_match_limit, (pcre2_match_context * context, uint32_t limit),              \
      (context, limit))                                                                         \
    X(pcre2_match_data*, pcre2_match_data_create_from_pattern,                                  \
      (const pcre2_code* code, pcre2_general_context* general), (code, general))                \
    X(void, pcre2_match_data_free, (pcre2_match_data * data), (data))                           \
    X(PCRE2_SIZE*, pcre2_get_ovector_pointer, (pcre2_match_data * data), (data))                \
    X(int, pcre2_match,                                                                         \
      (const pcre2_code* code, PCRE2_SPTR subject, PCRE2_SIZE length, PCRE2_SIZE start,         \
       uint32_t options, pcre2_match_data* data, pcre2_match_context* context),                 \
      (code, subject, length, start, options, data, context))

namespace {

constexpr const char* kSymbols[] = {LUMORA_PCRE2_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Pcre2() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libpcre2-8.so.0"}, kSymbols,
                                                           std::size(kSymbols), "libpcre2-8-0");
    return *library;
}

}  // namespace

#define LUMORA_PCRE2_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Pcre2(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_PCRE2_FUNCTIONS(LUMORA_PCRE2_FORWARD)
}
