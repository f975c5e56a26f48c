// libcurl, bound on the first request (a report sent, an update checked): the program starts
// without it and the two dozen libraries it brings (TLS, HTTP/2, Kerberos, LDAP, ...). The
// functions are libcurl's as its header declares them; the variadic option setter is written out
// below the list.
#include <curl/curl.h>

#include <cstdarg>

#include "dynlib/LazyLibrary.h"

#define LUMORA_CURL_FUNCTIONS(X)                                                             \
    X(CURLcode, curl_global_init, (long flags), (flags))                                     \
    X(CURL*, curl_easy_init, (void), ())                                                     \
    X(CURLcode, curl_easy_perform, (CURL * curl), (curl))                                    \
    X(void, curl_easy_cleanup, (CURL * curl), (curl))                                        \
    X(const char*, curl_easy_strerror, (CURLcode code), (code))                              \
    X(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* string), \
      (list, string))                                                                        \
    X(void, curl_slist_free_all, (struct curl_slist * list), (list))

namespace {

constexpr const char* kSymbols[] = {LUMORA_CURL_FUNCTIONS(LUMORA_DYNLIB_SYMBOL) "curl_easy_setopt"};

lumora::dynlib::LazyLibrary& Curl() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libcurl.so.4"}, kSymbols,
                                                           std::size(kSymbols), "libcurl4");
    return *library;
}

}  // namespace

#define LUMORA_CURL_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Curl(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_CURL_FUNCTIONS(LUMORA_CURL_FORWARD)

// The option's number says the type of its one argument (curl.h's CURLOPTTYPE_ ranges), and it
// is read as libcurl reads it: a long, an object or function pointer, a curl_off_t, or a blob's
// pointer.
LUMORA_DYNLIB_HIDDEN(curl_easy_setopt)
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    constexpr size_t index = lumora::dynlib::IndexOf(kSymbols, "curl_easy_setopt");
    using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
    const auto setopt = reinterpret_cast<Setopt>(Curl().Function(index));
    va_list args;
    // curl.h fixes the named parameter's type (an enum, whose values pass as int); clang warns
    // about any enum before the ellipsis, whatever its underlying type.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, option);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(args, long);
        result = setopt(curl, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        void* value = va_arg(args, void*);
        result = setopt(curl, option, value);
    } else if (option < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(args, curl_off_t);
        result = setopt(curl, option, value);
    } else {
        void* value = va_arg(args, void*);
        result = setopt(curl, option, value);
    }
    va_end(args);
    return result;
}
}
