// Libraries bound on first use. The program starts by loading only what every mode needs: a
// library that only some modes or later actions use (SDL2 for windows, libepoxy for the GPU
// layer, zlib for PNG writing, libcurl for reports and updates, OpenSSL, PCRE2, ICU, libdbus)
// is opened the first time the program calls into it, so "--version" or a conversion never pays
// the loader's time for them and a window's first frame pays only for what it draws with.
//
// Offers: LazyLibrary (a library opened by its file name on first use, with every function the
// program calls looked up at once), LibraryMissingError (what every call throws when the library
// or one of its functions is missing), and the macros that define a library's functions as
// forwarders, so the layer's calls stay plain calls of the library's own header.
//
// A library's forwarders live in one file of its layer. That file lists the functions in an
// X-macro, each as X(return type, name, (parameters), (arguments)), exactly as the library's
// header declares them; a forwarder that does not match the header fails to compile. Variadic
// functions are written by hand in that file. Nothing is unloaded and no LazyLibrary of a layer
// is ever destroyed (each is made with new once): calls from any thread may still be running
// while the process exits.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumora::dynlib {

// The library or one of its functions could not be had. The message names the file and the
// Debian package that brings it.
class LibraryMissingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library is there but could not be loaded for want of memory (the loader could not map it
// or allocate for it): nothing is missing, so no package is named, and a later call tries again.
// To its callers it is an allocation that failed, like any other.
class LibraryOutOfMemoryError : public std::bad_alloc {
public:
    explicit LibraryOutOfMemoryError(const std::string& message) : text_(message) {}
    const char* what() const noexcept override { return text_.what(); }

private:
    std::runtime_error text_;  // its copies never throw
};

// Whether the loader's message (dlerror) says that memory ran out rather than that the file is
// missing or unusable.
bool LoaderOutOfMemory(const std::string& message);

class LazyLibrary {
public:
    // files: the names to open, tried in order (a soname such as "libcurl.so.4"); names: the
    // symbol of every function the program calls, looked up when the library opens; package: the
    // Debian package, for the message.
    LazyLibrary(std::vector<std::string> files, const char* const* names, size_t count,
                std::string package);
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of function `index` of the names. Opens the library on the first call (any
    // thread; concurrent first calls open it once). Throws LibraryMissingError when the library
    // or any of the functions is missing, on this and every later call, and
    // LibraryOutOfMemoryError when memory ran out while loading it, which a later call retries.
    void* Function(size_t index);
    // Opens the library when it is not open; false when it or a function is missing.
    bool Available();
    // Opens the library when it is not open; why it is missing, empty when it is available.
    std::string Error();

private:
    enum class State { Closed, Open, Missing };
    // Opens the library unless that was decided; returns the state and, unless open, the reason.
    State Ensure(std::string* why, bool* outOfMemory);
    void Open();

    std::vector<std::string> files_;
    const char* const* names_;
    size_t count_;
    std::string package_;
    std::mutex mutex_;
    std::atomic<State> state_{State::Closed};
    std::vector<void*> functions_;  // written once, before state_ becomes Open
    std::string error_;             // under mutex_
    bool outOfMemory_ = false;      // under mutex_: the last attempt ran out of memory
};

}  // namespace lumora::dynlib

namespace lumora::dynlib {

// The position of `symbol` among `names`, at compile time; a symbol missing from the list does
// not compile.
template <size_t N>
consteval size_t IndexOf(const char* const (&names)[N], const char* symbol) {
    for (size_t i = 0; i < N; ++i) {
        size_t k = 0;
        while (names[i][k] != 0 && names[i][k] == symbol[k])
            ++k;
        if (names[i][k] == 0 && symbol[k] == 0) return i;
    }
    throw "function missing from the library's list";
}

}  // namespace lumora::dynlib

// Two steps, so that a name the library's header renames by a macro (ICU's "ucol_open" is
// "ucol_open_72", PCRE2's "pcre2_compile" is "pcre2_compile_8") is looked up by its real symbol.
#define LUMORA_DYNLIB_STRING2(name) #name
#define LUMORA_DYNLIB_STRING(name) LUMORA_DYNLIB_STRING2(name)

// A forwarder is never exported from the executable, whatever visibility the library's header
// gives the name. Exported, it would stand in for the library's own function wherever the
// library calls itself through its symbol table (a program that also links the library, such as
// a test): libX11's start-up calls XInitThreads, which would come back into the opening of
// libX11 and wait for itself. The assembler's directive applies where a visibility attribute
// would lose against the header's.
#define LUMORA_DYNLIB_HIDDEN(Name) asm(".hidden " LUMORA_DYNLIB_STRING(Name));

// For an X-macro list: the symbol of each function (for a `constexpr const char* names[]`), and
// the forwarder of each function through `library` (an expression giving a LazyLibrary& opened
// with `names`).
#define LUMORA_DYNLIB_SYMBOL(Ret, Name, Params, Args) LUMORA_DYNLIB_STRING(Name),
#define LUMORA_DYNLIB_FORWARD(library, names, Ret, Name, Params, Args)                \
    LUMORA_DYNLIB_HIDDEN(Name)                                                        \
    Ret Name Params {                                                                 \
        /* A name no parameter of a library's header takes. */                        \
        constexpr size_t lumoraIndex =                                                \
            ::lumora::dynlib::IndexOf(names, LUMORA_DYNLIB_STRING(Name));             \
        return reinterpret_cast<Ret(*) Params>((library).Function(lumoraIndex)) Args; \
    }
