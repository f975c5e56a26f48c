#include "NativeCore.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "dynlib/LazyLibrary.h"

namespace lumora {

std::atomic<bool> NativeCore::SwitchedOff{false};

void NativeFree::operator()(void* p) const noexcept {
    if (p) NativeCore::lm_free(p);
}

namespace {

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

constexpr const char* kExportNames[] = {
#define LUMORA_NATIVE_EXPORT(fn) #fn,
#include "NativeExports.inc"
#undef LUMORA_NATIVE_EXPORT
};
constexpr size_t kExportCount = sizeof kExportNames / sizeof kExportNames[0];

struct LoadState {
    std::optional<std::string> error;
    void* handle = nullptr;
    // Every export, looked up together with the load. dlsym waits for the loader's lock, which
    // another thread may hold for a long time (the GPU driver's loading takes about 100 ms at
    // start): the first decode must not wait for that in the middle of its work.
    void* exports[kExportCount] = {};
};

constexpr char kShortOfMemory[] = "Not enough memory to load lumora_core.so.";

bool ShortOfMemory(const std::optional<std::string>& error) {
    return error && *error == kShortOfMemory;
}

// Loaded once, or known to be missing once; a load that ran out of memory is decided by no
// one: the next call tries again, and meanwhile every use is an allocation that failed.
const LoadState& State() {
    static std::mutex mutex;
    static std::atomic<const LoadState*> decided{nullptr};
    static const LoadState shortOfMemory = [] {
        LoadState s;
        s.error = kShortOfMemory;
        return s;
    }();
    if (const LoadState* s = decided.load(std::memory_order_acquire)) return *s;
    std::lock_guard lock(mutex);
    if (const LoadState* s = decided.load(std::memory_order_acquire)) return *s;
    auto s = std::make_unique<LoadState>();
    s->error = NativeCore::TryLoadFrom(ExecutableFolder(), &s->handle);
    if (ShortOfMemory(s->error)) return shortOfMemory;
    if (!s->error)
        for (size_t i = 0; i < kExportCount; ++i)
            s->exports[i] = ::dlsym(s->handle, kExportNames[i]);
    decided.store(s.release(), std::memory_order_release);  // kept for the process
    return *decided.load(std::memory_order_acquire);
}

}  // namespace

std::optional<std::string> NativeCore::TryLoadFrom(const std::string& folder, void** handle) {
    *handle = nullptr;
    std::string path;
    if (folder.empty())
        path = kFileName;
    else if (folder.back() == '/')
        path = folder + kFileName;
    else
        path = folder + "/" + kFileName;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string(kFileName) +
               " is missing next to the app (build it with tools/build.sh)";
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // The file is there: a loader that ran out of memory is no reason to reinstall.
        const char* why = ::dlerror();
        if (why && dynlib::LoaderOutOfMemory(why)) return std::string(kShortOfMemory);
        return std::string(kFileName) + " could not be loaded";
    }
    *handle = h;
    return std::nullopt;
}

bool NativeCore::IsAvailable() {
    if (SwitchedOff.load()) return false;
    return !State().error.has_value();
}

std::optional<std::string> NativeCore::LoadError() {
    if (SwitchedOff.load()) return std::string(kFileName) + " is switched off (test)";
    return State().error;
}

void NativeCore::EnsureLoaded() {
    ThrowIfShortOfMemory();
    if (auto e = LoadError()) throw ImageDecodeException(*e);
}

void NativeCore::ThrowIfShortOfMemory() {
    if (SwitchedOff.load()) return;
    if (const std::optional<std::string> e = State().error; ShortOfMemory(e))
        throw dynlib::LibraryOutOfMemoryError(*e);
}

void NativeCore::ReadyThisThread() noexcept {
    try {
        if (!IsAvailable()) return;
        uint8_t grey[8 * 8 * 4];
        std::memset(grey, 128, sizeof grey);
        uint8_t* jpeg = nullptr;
        size_t size = 0;
        if (lm_jpeg_encode(grey, 8, 8, 90, 0, nullptr, 0, nullptr, 0, &jpeg, &size) < 0) return;
        const NativeBuffer<uint8_t> encoded(jpeg);
        uint8_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        (void)lm_jpeg_decode(jpeg, size, 8, 8, &pixels, &w, &h);
        const NativeBuffer<uint8_t> decoded(pixels);
    } catch (...) {
        // Only a head start; the real decode reports whatever fails.
    }
}

void* NativeCore::Resolve(const char* name) {
    const LoadState& s = State();
    if (s.error) throw ImageDecodeException(*s.error);
    void* p = nullptr;
    for (size_t i = 0; i < kExportCount && !p; ++i)
        if (std::strcmp(kExportNames[i], name) == 0) p = s.exports[i];
    if (!p)
        throw ImageDecodeException(std::string(kFileName) + " has no function " + name +
                                   " (it is older than the program)");
    return p;
}

void NativeCore::Check(int32_t status, const std::string& what) {
    if (status >= 0) return;
    // Memory that ran out says nothing about the file: an allocation failure like any other,
    // which the callers tell in a sentence of their own.
    if (status == LM_ERR_NO_MEMORY) throw std::bad_alloc();
    throw ImageDecodeException(what + ": " + Utf8(lm_error_text(status)) + ".",
                               std::make_shared<NativeCodecException>(status));
}

std::string NativeCore::ErrorText(int32_t status) {
    EnsureLoaded();
    return Utf8(lm_error_text(status));
}

std::string NativeCore::FormatName(int32_t dxgiFormat) {
    EnsureLoaded();
    return Utf8(lm_dxgi_format_name(dxgiFormat));
}

PixelBytes NativeCore::Adopt(void* p, size_t n) {
    return PixelBytes::Adopt(p, n, [](void* q) {
        if (q) NativeCore::lm_free(q);
    });
}

void NativeCore::Orient(NativeBuffer<uint8_t>& pixels, int32_t& w, int32_t& h, int32_t o,
                        const std::string& what) {
    if (o == 1) return;
    uint8_t* turned = nullptr;
    int32_t tw = 0, th = 0;
    const int32_t st = lm_rgba8_orient(pixels.get(), w, h, o, &turned, &tw, &th);
    NativeBuffer<uint8_t> owned(turned);
    Check(st, what);
    pixels = std::move(owned);
    w = tw;
    h = th;
}

std::vector<uint8_t> NativeCore::Take(void* p, size_t size) {
    NativeBuffer<void> owned(p);
    if (!p || size == 0) return {};
    if (size > static_cast<size_t>(INT32_MAX)) throw std::overflow_error("buffer too large");
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + size);
}

std::vector<float> NativeCore::TakeFloats(void* p, int32_t width, int32_t height) {
    NativeBuffer<void> owned(p);
    if (!p) return {};
    int32_t count;
    if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, 4, &count))
        throw std::overflow_error("float picture too large");
    if (count < 0) throw std::out_of_range("negative float picture size");
    const auto* f = static_cast<const float*>(p);
    return std::vector<float>(f, f + count);
}

std::vector<uint8_t> NativePixels::Resize(std::span<const uint8_t> rgba, int32_t srcWidth,
                                          int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
    const PixelBytes px = ResizeAdopted(rgba, srcWidth, srcHeight, dstWidth, dstHeight);
    return std::vector<uint8_t>(px.begin(), px.end());
}

PixelBytes NativePixels::ResizeAdopted(std::span<const uint8_t> rgba, int32_t srcWidth,
                                       int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
    NativeCore::EnsureLoaded();
    if (static_cast<int64_t>(srcWidth) * srcHeight * 4 > static_cast<int64_t>(rgba.size()))
        throw std::invalid_argument("pixel buffer too small (rgba)");
    uint8_t* out = nullptr;
    int32_t st = NativeCore::lm_rgba8_resize(rgba.empty() ? nullptr : rgba.data(), srcWidth,
                                             srcHeight, dstWidth, dstHeight, &out);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot resize the image");
    return NativeCore::Adopt(owned.release(),
                             static_cast<size_t>(static_cast<int64_t>(dstWidth) * dstHeight * 4));
}

PixelBytes NativePixels::FloatToRgba8(std::span<const float> rgba, int32_t width, int32_t height) {
    NativeCore::EnsureLoaded();
    if (width < 0 || height < 0 ||
        static_cast<int64_t>(width) * height * 4 > static_cast<int64_t>(rgba.size()))
        throw std::invalid_argument("pixel buffer too small (rgba)");
    uint8_t* out = nullptr;
    const int32_t st =
        NativeCore::lm_rgbaf32_to_rgba8(rgba.empty() ? nullptr : rgba.data(), width, height, &out);
    NativeBuffer<uint8_t> owned(out);
    NativeCore::Check(st, "Cannot convert the float image");
    return NativeCore::Adopt(owned.release(),
                             static_cast<size_t>(static_cast<int64_t>(width) * height * 4));
}

}  // namespace lumora
