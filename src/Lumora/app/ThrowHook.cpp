// Records the throw site of every exception the program throws, so that a failure reaching the
// crash path shows where it came from even when it is not one of the program's own errors (a
// std::system_error from a file write, a std::bad_alloc). Linked into the program only: it
// stands in front of the C++ runtime's __cxa_throw and forwards to it.
#include <cxxabi.h>
#include <dlfcn.h>

#include <typeinfo>

#include "common/Errors.h"

namespace {
thread_local bool inHook = false;  // an allocation failure while recording throws again
}

namespace __cxxabiv1 {

extern "C" void __cxa_throw(void* thrown, std::type_info* type,
                            void(_GLIBCXX_CDTOR_CALLABI* destroy)(void*)) {
    using Real = void (*)(void*, std::type_info*, void (*)(void*));
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (!inHook) {
        inHook = true;
        try {
            lumora::RememberThrowSite(thrown, lumora::StackTrace::Capture(1));
        } catch (...) {
        }
        inHook = false;
    }
    real(thrown, type, destroy);
    __builtin_unreachable();
}

}  // namespace __cxxabiv1
