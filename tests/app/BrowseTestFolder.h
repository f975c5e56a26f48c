// A scratch folder of a test (the browsing tests and others), removed with everything in it at
// the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace lumora::testing {

class ScratchFolder {
public:
    // A new folder named <prefix>-XXXXXX, so that two runs at once never share one.
    explicit ScratchFolder(const std::string& prefix = "lumora-browse") {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `bytes` zero bytes to the named file.
    std::string Write(const std::string& name, size_t bytes = 0) const {
        const std::string p = *this / name;
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        const std::string zeros(bytes, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        if (!f) throw std::runtime_error("cannot write " + p);
        return p;
    }

private:
    std::string path_;
};

}  // namespace lumora::testing
