// Helpers shared by the engine's unit tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "image/ImageDecodeException.h"
#include "support/TempPath.h"

namespace lumora::testing {

// The message and codec status (0 when the failure did not come from the codec library) of a
// call that throws ImageDecodeException; ("", 0) when it does not throw.
template <class F>
std::pair<std::string, int32_t> Failure(F f) {
    try {
        f();
    } catch (const ImageDecodeException& e) {
        return {e.what(), e.NativeInner() ? e.NativeInner()->Code() : 0};
    }
    return {"", 0};
}

// A file of the given bytes in /tmp for the scope, named by the process and `name`.
struct TempFile {
    std::string path;
    TempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        path = ::lumora::test::TempPath("lumora-engine-test-" + std::to_string(::getpid()) + "-" +
                                        name);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::remove(path.c_str()); }
};

// A folder of its own under TMPDIR for the scope, removed with what it holds at its end.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "lumora-engine-folder") {
        std::string tmpl = ::lumora::test::TempPath(prefix + "-XXXXXX");
        path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // Writes `bytes` as `name` in the folder; returns its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace lumora::testing
