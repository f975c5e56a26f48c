#include "dynlib/LazyLibrary.h"

#include <dlfcn.h>

namespace lumora::dynlib {

LazyLibrary::LazyLibrary(std::vector<std::string> files, const char* const* names, size_t count,
                         std::string package)
    : files_(std::move(files)), names_(names), count_(count), package_(std::move(package)) {}

void LazyLibrary::Open() {
    std::string why;
    void* handle = nullptr;
    for (const std::string& file : files_) {
        // Lazy binding as the loader does for the program's own libraries; local, so that the
        // library's symbols never stand in for another library's.
        handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle) break;
        const char* e = ::dlerror();
        if (why.empty() && e) why = e;
    }
    if (!handle) {
        error_ = "The library " + (files_.empty() ? std::string("?") : files_.front()) +
                 " could not be loaded (install the package " + package_ + ")" +
                 (why.empty() ? "" : ": " + why);
        return;
    }
    std::vector<void*> functions(count_, nullptr);
    for (size_t i = 0; i < count_; ++i) {
        functions[i] = ::dlsym(handle, names_[i]);
        if (!functions[i]) {
            // A library too old for the program: every call fails the same way, never just the
            // one function that happens to be missing.
            error_ = std::string("The library ") + files_.front() + " lacks the function " +
                     names_[i] + " (update the package " + package_ + ")";
            return;
        }
    }
    functions_ = std::move(functions);
}

void* LazyLibrary::Function(size_t index) {
    std::call_once(once_, [this] { Open(); });
    if (functions_.empty() || index >= functions_.size()) throw LibraryMissingError(error_);
    return functions_[index];
}

bool LazyLibrary::Available() {
    std::call_once(once_, [this] { Open(); });
    return !functions_.empty();
}

std::string LazyLibrary::Error() {
    std::call_once(once_, [this] { Open(); });
    return error_;
}

}  // namespace lumora::dynlib
