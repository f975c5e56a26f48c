#include "Errors.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace lumora {

namespace {

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
    return status == 0 && d ? std::string(d.get()) : std::string(name);
}

}  // namespace

void ComError::ThrowIfFailed(int32_t hr, const std::string& step) {
    if (hr >= 0) return;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<uint32_t>(hr));
    throw ComError(step + " failed (0x" + hex + ")", hr);
}

std::string DescribeException(const std::exception& e) {
    std::string type;
    if (auto* le = dynamic_cast<const Error*>(&e))
        type = le->TypeName();
    else
        type = Demangle(typeid(e).name());
    std::string msg = e.what();
    return msg.empty() ? type : type + ": " + msg;
}

std::string DescribeCurrentException() {
    try {
        throw;
    } catch (const std::exception& e) {
        return DescribeException(e);
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace lumora
