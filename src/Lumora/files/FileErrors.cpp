#include "files/FileErrors.h"

#include <system_error>

namespace lumora {

IoError::IoError(const std::string& message, std::exception_ptr inner)
    : Error(message), inner_(std::move(inner)) {
    if (!inner_) return;
    // rethrow_exception throws the stored object itself, so its address stays valid for as long
    // as inner_ holds it.
    try {
        std::rethrow_exception(inner_);
    } catch (const std::exception& e) {
        innerObject_ = &e;
    } catch (...) {
    }
}

bool IsFileSystemFailure(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const IoError&) {
        return true;
    } catch (const std::system_error& e) {
        const std::error_category& cat = e.code().category();
        return cat == std::generic_category() || cat == std::system_category();
    } catch (...) {
        return false;
    }
}

std::string FailureText(const std::exception_ptr& failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        return e.code().message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace lumora
