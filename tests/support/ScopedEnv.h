// One environment variable changed for one scope and given back at its end: the value it had
// before, or unset if it had none. The environment belongs to the whole test binary, and a test
// that leaves TMPDIR, HOME or LUMORA_DATA pointing at the scratch folder it has just removed
// breaks every test that runs after it in the same process. Declare the guard where the change
// starts (a local, or a std::optional member a fixture fills in SetUp): it also restores the
// variable when an ASSERT ends the test early.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace lumora::test {

class ScopedEnv {
public:
    // A null value unsets the variable for the scope.
    ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        Set(value);
    }
    ScopedEnv(std::string name, const std::string& value)
        : ScopedEnv(std::move(name), value.c_str()) {}
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

    // Another value inside the same scope; the one from before the scope still comes back.
    void Set(const char* value) const {
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }
    void Set(const std::string& value) const { Set(value.c_str()); }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace lumora::test
