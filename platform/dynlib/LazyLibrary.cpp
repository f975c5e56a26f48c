#include "dynlib/LazyLibrary.h"

#include <dlfcn.h>

namespace lumora::dynlib {

bool LoaderOutOfMemory(const std::string& message) {
    std::string m = message;
    for (char& c : m)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // "cannot allocate memory in static TLS block" is a library built the wrong way, not memory
    // that ran out.
    if (m.find("static tls") != std::string::npos) return false;
    return m.find("cannot allocate memory") != std::string::npos ||  // strerror(ENOMEM)
           m.find("failed to map segment") != std::string::npos ||
           m.find("cannot map zero-fill pages") != std::string::npos ||
           m.find("out of memory") != std::string::npos;
}

LazyLibrary::LazyLibrary(std::vector<std::string> files, const char* const* names, size_t count,
                         std::string package)
    : files_(std::move(files)), names_(names), count_(count), package_(std::move(package)) {}

void LazyLibrary::Open() {
    std::string why;
    void* handle = nullptr;
    bool outOfMemory = false;
    for (const std::string& file : files_) {
        // Lazy binding as the loader does for the program's own libraries; local, so that the
        // library's symbols never stand in for another library's.
        handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle) break;
        const char* e = ::dlerror();
        if (e && LoaderOutOfMemory(e)) outOfMemory = true;
        if (why.empty() && e) why = e;
    }
    const std::string name = files_.empty() ? std::string("?") : files_.front();
    if (!handle && outOfMemory) {
        // The package is installed; telling the user to install it would send them after a
        // fault they do not have.
        outOfMemory_ = true;
        error_ = "Not enough memory to load the library " + name + ".";
        return;
    }
    outOfMemory_ = false;
    if (!handle) {
        error_ = "The library " + name + " could not be loaded (install the package " + package_ +
                 ")" + (why.empty() ? "" : ": " + why);
        state_.store(State::Missing, std::memory_order_release);
        return;
    }
    std::vector<void*> functions(count_, nullptr);
    for (size_t i = 0; i < count_; ++i) {
        functions[i] = ::dlsym(handle, names_[i]);
        if (!functions[i]) {
            // A library too old for the program: every call fails the same way, never just the
            // one function that happens to be missing.
            error_ = std::string("The library ") + name + " lacks the function " + names_[i] +
                     " (update the package " + package_ + ")";
            state_.store(State::Missing, std::memory_order_release);
            return;
        }
    }
    functions_ = std::move(functions);
    error_.clear();
    state_.store(State::Open, std::memory_order_release);
}

LazyLibrary::State LazyLibrary::Ensure(std::string* why, bool* outOfMemory) {
    State state = state_.load(std::memory_order_acquire);
    if (state == State::Open) return state;
    std::lock_guard lock(mutex_);
    state = state_.load(std::memory_order_acquire);
    if (state == State::Closed) {
        Open();
        state = state_.load(std::memory_order_acquire);
    }
    if (state != State::Open) {
        if (why) *why = error_;
        if (outOfMemory) *outOfMemory = outOfMemory_;
    }
    return state;
}

void* LazyLibrary::Function(size_t index) {
    std::string why;
    bool outOfMemory = false;
    if (Ensure(&why, &outOfMemory) != State::Open || index >= functions_.size()) {
        if (outOfMemory) throw LibraryOutOfMemoryError(why);
        throw LibraryMissingError(why);
    }
    return functions_[index];
}

bool LazyLibrary::Available() {
    return Ensure(nullptr, nullptr) == State::Open;
}

std::string LazyLibrary::Error() {
    std::string why;
    Ensure(&why, nullptr);
    return why;
}

}  // namespace lumora::dynlib
