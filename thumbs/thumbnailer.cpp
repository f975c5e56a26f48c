// lumora-thumbnailer: the desktop's thumbnailer command (freedesktop convention).
//
//   lumora-thumbnailer [-s] SIZE INPUT OUTPUT
//
// It drives lumora_thumbs.so exactly as a thumbnail host does (class object, provider,
// initialise with a stream over the file, get the thumbnail), turns the premultiplied bitmap
// into a straight-alpha PNG and writes it atomically (a temporary file beside OUTPUT, moved
// into place). Exit code 0 on success, 1 when no thumbnail could be made, 2 for bad usage.
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/Streams.h"

using namespace lumora::com;

namespace {

constexpr CLSID kProviderClsid = {
    0x5B0F3C7E, 0x9A24, 0x4D6B, {0x8E, 0x1A, 0x3C, 0x7D, 0x52, 0xF0, 0xA9, 0xB4}};

int Fail(const std::string& message) {
    std::fprintf(stderr, "lumora-thumbnailer: %s\n", message.c_str());
    return 1;
}

std::string OwnFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    return p.substr(0, p.rfind('/'));
}

// Premultiplied BGRA, top-down, to straight RGBA.
std::vector<uint8_t> Unpremultiply(const Bitmap& b) {
    const size_t n = static_cast<size_t>(b.width) * static_cast<size_t>(-b.height);
    std::vector<uint8_t> out(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* s = b.bits + i * 4;
        uint8_t* d = out.data() + i * 4;
        const uint32_t a = s[3];
        auto un = [a](uint32_t c) -> uint8_t {
            if (a == 0) return 0;
            const uint32_t v = (c * 255 + a / 2) / a;
            return static_cast<uint8_t>(v > 255 ? 255 : v);
        };
        d[0] = un(s[2]);
        d[1] = un(s[1]);
        d[2] = un(s[0]);
        d[3] = static_cast<uint8_t>(a);
    }
    return out;
}

bool WriteAtomically(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".tmp-" + std::to_string(getpid());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t off = 0;
    while (off < size) {
        ssize_t n = write(fd, p + off, size - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    bool ok = off == size && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

bool EncodePng(const std::vector<uint8_t>& rgba, int w, int h, std::vector<uint8_t>& out) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr)) return false;
    out.resize(size);
    return png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "-s") args.erase(args.begin());
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: lumora-thumbnailer [-s] SIZE INPUT OUTPUT\n");
        return 2;
    }
    char* end = nullptr;
    long size = std::strtol(args[0].c_str(), &end, 10);
    if (!end || *end || size <= 0 || size > 16384) {
        std::fprintf(stderr, "lumora-thumbnailer: SIZE must be 1 to 16384\n");
        return 2;
    }

    const std::string lib = OwnFolder() + "/lumora_thumbs.so";
    void* module = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return Fail("cannot load " + lib);
    auto getClass = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    if (!getClass) return Fail(lib + " has no DllGetClassObject");

    Ref<IClassFactory> factory;
    if (Failed(
            getClass(kProviderClsid, IID_IClassFactory, reinterpret_cast<void**>(factory.put()))))
        return Fail("the thumbnail provider is not available");
    Ref<IInitializeWithStream> init;
    if (Failed(factory->CreateInstance(nullptr, IID_IInitializeWithStream,
                                       reinterpret_cast<void**>(init.put()))))
        return Fail("cannot create the thumbnail provider");
    Ref<IStream> stream(CreateFileStream(args[1]));
    // The stream refuses a pipe, device or socket at once (ESPIPE) instead of waiting on it.
    if (!stream)
        return Fail("cannot open " + args[1] + ": " +
                    (errno == ESPIPE ? "it is not a regular file" : std::strerror(errno)));
    if (Failed(init->Initialize(stream.get(), 0))) return Fail("cannot hand the file over");
    Ref<IThumbnailProvider> provider;
    if (Failed(
            init->QueryInterface(IID_IThumbnailProvider, reinterpret_cast<void**>(provider.put()))))
        return Fail("the provider has no thumbnail interface");

    HBITMAP bmp = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if (Failed(provider->GetThumbnail(static_cast<uint32_t>(size), &bmp, &alpha)) || !bmp)
        return Fail("no thumbnail for " + args[1]);
    std::vector<uint8_t> rgba = Unpremultiply(*bmp);
    const int w = bmp->width, h = -bmp->height;
    DeleteBitmap(bmp);

    std::vector<uint8_t> png;
    if (!EncodePng(rgba, w, h, png)) return Fail("cannot encode the PNG");
    if (!WriteAtomically(args[2], png.data(), png.size()))
        return Fail("cannot write " + args[2] + ": " + std::strerror(errno));
    return 0;
}
