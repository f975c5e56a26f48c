// lumora_thumbs.so as a thumbnail host sees it: loaded with dlopen and driven only through its
// class object and interfaces; and lumora-thumbnailer run as the desktop runs it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <libpng16/png.h>  // not native/png.h
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/Streams.h"
#include "lumora_core.h"
#include "selftest/psd/PsdFileBuilder.h"
#include "support/TempPath.h"

using namespace lumora::com;
namespace fs = std::filesystem;

namespace {

constexpr CLSID kClsid = {
    0x5B0F3C7E, 0x9A24, 0x4D6B, {0x8E, 0x1A, 0x3C, 0x7D, 0x52, 0xF0, 0xA9, 0xB4}};
constexpr CLSID kOtherClsid = {
    0x5B0F3C7E, 0x9A24, 0x4D6B, {0x8E, 0x1A, 0x3C, 0x7D, 0x52, 0xF0, 0xA9, 0xB5}};

std::string BinFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

struct Module {
    void* handle = nullptr;
    DllGetClassObjectFn getClass = nullptr;
    DllCanUnloadNowFn canUnload = nullptr;
    Module() {
        handle = dlopen((BinFolder() + "/lumora_thumbs.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        getClass = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    }
    template <class F>
    F* Fn(const char* name) const {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
};

const Module& M() {
    static Module m;
    return m;
}

// A stream for fault injection: serves `bytes`, reports `size` (which may be larger than the
// bytes: the rest reads as zeros, or as a short stream when `shortRead`), and can fail each
// operation. It counts how far reads went.
class TestStream final : public IStream {
public:
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    bool failStat = false, failSeek = false, failRead = false, shortRead = false;
    uint64_t maxReadEnd = 0;
    uint64_t pos = 0;
    std::atomic<ULONG> refs{1};

    explicit TestStream(std::vector<uint8_t> b) : bytes(std::move(b)), size(bytes.size()) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IStream) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override {
        *read = 0;
        if (failRead) return E_FAIL;
        uint64_t end = std::min<uint64_t>(pos + cb, shortRead ? bytes.size() : size);
        if (end <= pos) return S_FALSE;
        for (uint64_t i = pos; i < end; ++i)
            static_cast<uint8_t*>(buffer)[i - pos] = i < bytes.size() ? bytes[i] : 0;
        *read = static_cast<ULONG>(end - pos);
        pos = end;
        maxReadEnd = std::max(maxReadEnd, end);
        return S_OK;
    }
    HRESULT Seek(int64_t move, uint32_t origin, uint64_t* np) override {
        if (failSeek) return E_FAIL;
        pos = origin == STREAM_SEEK_SET ? static_cast<uint64_t>(move) : pos + move;
        if (np) *np = pos;
        return S_OK;
    }
    HRESULT Stat(STATSTG* st, uint32_t) override {
        if (failStat) return E_FAIL;
        st->cbSize = size;
        return S_OK;
    }
};

IClassFactory* Factory() {
    void* f = nullptr;
    EXPECT_EQ(S_OK, M().getClass(kClsid, IID_IClassFactory, &f));
    return static_cast<IClassFactory*>(f);
}

struct Thumb {
    HRESULT hr;
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;
};

Thumb Render(IStream* stream, uint32_t cx) {
    IInitializeWithStream* init = nullptr;
    EXPECT_EQ(S_OK, Factory()->CreateInstance(nullptr, IID_IInitializeWithStream,
                                              reinterpret_cast<void**>(&init)));
    EXPECT_EQ(S_OK, init->Initialize(stream, 0));
    IThumbnailProvider* tp = nullptr;
    EXPECT_EQ(S_OK, init->QueryInterface(IID_IThumbnailProvider, reinterpret_cast<void**>(&tp)));
    HBITMAP bmp = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_RGB;
    Thumb t{tp->GetThumbnail(cx, &bmp, &alpha)};
    if (t.hr == S_OK) {
        EXPECT_EQ(WTSAT_ARGB, alpha);
        EXPECT_LT(bmp->height, 0);  // top-down
        t.w = bmp->width;
        t.h = -bmp->height;
        t.bgra.assign(bmp->bits, bmp->bits + static_cast<size_t>(t.w) * t.h * 4);
        DeleteBitmap(bmp);
    } else {
        EXPECT_EQ(nullptr, bmp);
        EXPECT_EQ(WTSAT_UNKNOWN, alpha);
    }
    tp->Release();
    init->Release();
    return t;
}

Thumb Render(std::vector<uint8_t> bytes, uint32_t cx) {
    TestStream s(std::move(bytes));
    return Render(&s, cx);
}

// [SECTION] Fixtures
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Legacy uncompressed 32-bit DDS with a full mip chain; level l is filled with colour(l).
std::vector<uint8_t> MipDds(int w, int h, const std::function<uint32_t(int)>& colour) {
    int levels = 1;
    while ((w >> (levels - 1)) > 1 || (h >> (levels - 1)) > 1)
        ++levels;
    std::vector<uint8_t> v;
    Put32(v, 0x20534444);
    Put32(v, 124);
    Put32(v, 0x2100F);  // caps, height, width, pitch, pixel format, mip count
    Put32(v, h);
    Put32(v, w);
    Put32(v, w * 4);
    Put32(v, 0);
    Put32(v, levels);
    for (int i = 0; i < 11; ++i)
        Put32(v, 0);
    Put32(v, 32);
    Put32(v, 0x41);
    Put32(v, 0);
    Put32(v, 32);
    Put32(v, 0x000000FF);
    Put32(v, 0x0000FF00);
    Put32(v, 0x00FF0000);
    Put32(v, 0xFF000000);
    Put32(v, 0x401008);
    for (int i = 0; i < 4; ++i)
        Put32(v, 0);
    for (int l = 0; l < levels; ++l) {
        int lw = std::max(w >> l, 1), lh = std::max(h >> l, 1);
        for (int i = 0; i < lw * lh; ++i)
            Put32(v, colour(l));
    }
    return v;
}

// Uncompressed 32-bit TGA, top-left origin, all pixels (r, g, b, a); with restAlpha set, every
// pixel but the first has that alpha (a TGA whose alpha is all 0 reads as opaque).
std::vector<uint8_t> Tga(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a,
                         int restAlpha = -1) {
    std::vector<uint8_t> v(18, 0);
    v[2] = 2;
    v[12] = static_cast<uint8_t>(w);
    v[13] = static_cast<uint8_t>(w >> 8);
    v[14] = static_cast<uint8_t>(h);
    v[15] = static_cast<uint8_t>(h >> 8);
    v[16] = 32;
    v[17] = 0x28;  // top-left origin, 8 alpha bits
    for (int i = 0; i < w * h; ++i) {
        v.push_back(b);
        v.push_back(g);
        v.push_back(r);
        v.push_back(i > 0 && restAlpha >= 0 ? static_cast<uint8_t>(restAlpha) : a);
    }
    return v;
}

// Flat (not run-length) Radiance file of one colour: RGBE (128, 64, 32, 129) is (1, 0.5, 0.25).
std::vector<uint8_t> Hdr(int w, int h) {
    std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                       std::to_string(w) + "\n";
    std::vector<uint8_t> v(head.begin(), head.end());
    for (int i = 0; i < w * h; ++i) {
        v.push_back(128);
        v.push_back(64);
        v.push_back(32);
        v.push_back(129);
    }
    return v;
}

std::vector<uint8_t> Psd(int version, int w, int h) {
    lumora::psdtest::PsdFile f;
    f.Version = version;
    f.Width = w;
    f.Height = h;
    f.Pixel = [](int c, int, int) { return c == 0 ? 200 : (c == 1 ? 100 : 50); };
    return f.Build();
}

std::vector<uint8_t> JpegOf(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    auto encode = M().Fn<decltype(lm_jpeg_encode)>("lm_jpeg_encode");
    auto lmfree = M().Fn<decltype(lm_free)>("lm_free");
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    uint8_t* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(0, encode(px.data(), w, h, 95, 0, nullptr, 0, nullptr, 0, &out, &n));
    std::vector<uint8_t> v(out, out + n);
    lmfree(out);
    return v;
}

class Thumbs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, M().handle) << dlerror();
        ASSERT_NE(nullptr, M().getClass);
        ASSERT_NE(nullptr, M().canUnload);
    }
};

}  // namespace

// [SECTION] The COM contract
TEST_F(Thumbs, ClassObjectAndFactoryAnswers) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_POINTER, M().getClass(kClsid, IID_IClassFactory, nullptr));
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, M().getClass(kOtherClsid, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_NOINTERFACE, M().getClass(kClsid, IID_IStream, &out));
    EXPECT_EQ(nullptr, out);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(S_OK, M().getClass(kClsid, IID_IUnknown, &a));
    EXPECT_EQ(S_OK, M().getClass(kClsid, IID_IClassFactory, &b));
    EXPECT_EQ(a, b);  // one static factory
    IClassFactory* f = Factory();
    EXPECT_EQ(2u, f->AddRef());
    EXPECT_EQ(1u, f->Release());
    EXPECT_EQ(E_NOINTERFACE, f->QueryInterface(IID_IStream, &out));
    EXPECT_EQ(nullptr, out);

    // Aggregation is refused; an unsupported interface leaves no object alive.
    auto* outer = reinterpret_cast<IUnknown*>(f);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, f->CreateInstance(outer, IID_IUnknown, &out));
    EXPECT_EQ(E_POINTER, f->CreateInstance(nullptr, IID_IUnknown, nullptr));
    EXPECT_EQ(E_NOINTERFACE, f->CreateInstance(nullptr, IID_IStream, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(S_OK, M().canUnload());
}

TEST_F(Thumbs, LifetimeCountsAndServerLocks) {
    IClassFactory* f = Factory();
    IUnknown* obj = nullptr;
    ASSERT_EQ(S_OK, f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&obj)));
    EXPECT_EQ(S_FALSE, M().canUnload());
    IThumbnailProvider* tp = nullptr;
    ASSERT_EQ(S_OK, obj->QueryInterface(IID_IThumbnailProvider, reinterpret_cast<void**>(&tp)));
    EXPECT_EQ(3u, tp->AddRef());  // forwarded to the object's count
    EXPECT_EQ(2u, tp->Release());
    EXPECT_EQ(1u, tp->Release());
    EXPECT_EQ(0u, obj->Release());
    EXPECT_EQ(S_OK, M().canUnload());

    EXPECT_EQ(S_OK, f->LockServer(1));
    EXPECT_EQ(S_FALSE, M().canUnload());
    EXPECT_EQ(S_OK, f->LockServer(0));
    EXPECT_EQ(S_OK, M().canUnload());
    // An unbalanced unlock does not drive the count below zero: one lock still holds.
    EXPECT_EQ(S_OK, f->LockServer(0));
    EXPECT_EQ(S_OK, f->LockServer(1));
    EXPECT_EQ(S_FALSE, M().canUnload());
    EXPECT_EQ(S_OK, f->LockServer(0));
    EXPECT_EQ(S_OK, M().canUnload());
}

TEST_F(Thumbs, InitialiseOnceAndArgumentChecks) {
    IInitializeWithStream* init = nullptr;
    ASSERT_EQ(S_OK, Factory()->CreateInstance(nullptr, IID_IInitializeWithStream,
                                              reinterpret_cast<void**>(&init)));
    IThumbnailProvider* tp = nullptr;
    ASSERT_EQ(S_OK, init->QueryInterface(IID_IThumbnailProvider, reinterpret_cast<void**>(&tp)));
    HBITMAP bmp = nullptr;
    WTS_ALPHATYPE alpha;
    EXPECT_EQ(E_POINTER, tp->GetThumbnail(64, nullptr, &alpha));
    EXPECT_EQ(E_POINTER, tp->GetThumbnail(64, &bmp, nullptr));
    EXPECT_EQ(E_FAIL, tp->GetThumbnail(64, &bmp, &alpha));  // no stream yet
    EXPECT_EQ(E_POINTER, init->Initialize(nullptr, 0));

    TestStream first(Tga(2, 2, 10, 20, 30, 255));
    TestStream second(Tga(2, 2, 90, 90, 90, 255));
    EXPECT_EQ(S_OK, init->Initialize(&first, 0));
    EXPECT_EQ(2u, first.refs.load());  // the provider holds a reference
    EXPECT_EQ(static_cast<HRESULT>(0x800704DF), init->Initialize(&second, 0));
    EXPECT_EQ(1u, second.refs.load());
    EXPECT_EQ(E_FAIL, tp->GetThumbnail(0, &bmp, &alpha));
    ASSERT_EQ(S_OK, tp->GetThumbnail(64, &bmp, &alpha));  // the first stream is kept
    EXPECT_EQ(30, bmp->bits[0]);
    DeleteBitmap(bmp);
    ASSERT_EQ(S_OK, tp->GetThumbnail(64, &bmp, &alpha));  // read again from the start
    DeleteBitmap(bmp);
    tp->Release();
    init->Release();
    EXPECT_EQ(1u, first.refs.load());  // released with the object
}

// [SECTION] Reading the stream
TEST_F(Thumbs, StreamFailuresGiveEFail) {
    auto tga = Tga(4, 4, 1, 2, 3, 255);
    const struct {
        const char* what;
        std::function<void(TestStream&)> setup;
    } cases[] = {
        {"stat fails", [](TestStream& s) { s.failStat = true; }},
        {"seek fails", [](TestStream& s) { s.failSeek = true; }},
        {"read fails", [](TestStream& s) { s.failRead = true; }},
        {"short read",
         [](TestStream& s) {
             s.size += 100;
             s.shortRead = true;
         }},
        {"15 bytes",
         [](TestStream& s) {
             s.bytes.resize(15);
             s.size = 15;
         }},
        {"not a picture", [](TestStream& s) { std::fill(s.bytes.begin(), s.bytes.end(), 0xEE); }},
    };
    for (const auto& c : cases) {
        TestStream s(tga);
        c.setup(s);
        EXPECT_EQ(E_FAIL, Render(&s, 64).hr) << c.what;
    }
}

TEST_F(Thumbs, HugeStreamsOnlyForPhotoshopAndOnlyInPart) {
    // A 200 MiB DDS: refused after looking at its first 4 bytes.
    TestStream dds(MipDds(4, 4, [](int) { return 0xFF0000FFu; }));
    dds.size = 200ull << 20;
    EXPECT_EQ(E_FAIL, Render(&dds, 64).hr);
    EXPECT_LE(dds.maxReadEnd, 4u);

    // A 200 MiB PSB: its first 32 MiB are read and the stored preview is shown.
    // A small PSB whose header then claims 60000 x 40000: only its start is ever read.
    lumora::psdtest::PsdFile f;
    f.Version = 2;
    f.Resources.push_back({1036, lumora::psdtest::Thumbnail(JpegOf(60, 40, 0, 0, 255), 60, 40)});
    std::vector<uint8_t> bytes = f.Build();
    const uint8_t sides[8] = {0, 0, 0x9C, 0x40, 0, 0, 0xEA, 0x60};  // height 40000, width 60000
    std::copy(sides, sides + 8, bytes.begin() + 14);
    TestStream psb(std::move(bytes));
    psb.size = 200ull << 20;
    Thumb t = Render(&psb, 256);
    ASSERT_EQ(S_OK, t.hr);
    EXPECT_EQ(32ull << 20, psb.maxReadEnd);
    EXPECT_EQ(60, t.w);
    EXPECT_EQ(40, t.h);
    EXPECT_GT(t.bgra[0], 200);  // blue
    EXPECT_LT(t.bgra[2], 40);   // red
}

// [SECTION] Pictures
TEST_F(Thumbs, MipChoiceFitAndPremultiplication) {
    // Level 3 of 1024x512 is 128x64, the smallest level still covering 96.
    auto dds = MipDds(1024, 512, [](int l) { return 0xFF000000u | static_cast<uint32_t>(l * 20); });
    Thumb t = Render(dds, 96);
    ASSERT_EQ(S_OK, t.hr);
    EXPECT_EQ(96, t.w);
    EXPECT_EQ(48, t.h);
    EXPECT_EQ(60, t.bgra[2]);  // red byte of level 3

    const struct {
        int w, h;
        uint32_t cx;
        int ew, eh;
    } fits[] = {{1000, 10, 256, 256, 3}, {2000, 1, 256, 256, 1}, {100, 50, 256, 100, 50}};
    for (const auto& c : fits) {
        Thumb f = Render(Tga(c.w, c.h, 9, 9, 9, 255), c.cx);
        ASSERT_EQ(S_OK, f.hr) << c.w << "x" << c.h;
        EXPECT_EQ(c.ew, f.w) << c.w << "x" << c.h;
        EXPECT_EQ(c.eh, f.h) << c.w << "x" << c.h;
    }

    const struct {
        uint8_t r, g, b, a, eb, eg, er;
    } px[] = {{200, 100, 50, 128, 25, 50, 100},
              {200, 100, 50, 0, 0, 0, 0},
              {200, 100, 50, 255, 50, 100, 200}};
    for (const auto& p : px) {
        Thumb f = Render(Tga(2, 2, p.r, p.g, p.b, p.a, 128), 64);
        ASSERT_EQ(S_OK, f.hr);
        EXPECT_EQ((std::vector<uint8_t>{p.eb, p.eg, p.er, p.a}),
                  std::vector<uint8_t>(f.bgra.begin(), f.bgra.begin() + 4));
    }
}

TEST_F(Thumbs, OversizedLevelIsRefusedFromItsHeader) {
    // A run-length TGA of 16384 x 16384 in 8 MB (runs of 128 pixels, 4 bytes each): the cap
    // is checked from the header, before the 1 GB picture is expanded. Run in a child whose
    // peak memory is read before and after.
    std::vector<uint8_t> v(18, 0);
    v[2] = 10;  // run-length true colour
    v[12] = v[14] = 0;
    v[13] = v[15] = 0x40;  // 16384
    v[16] = 24;
    v[17] = 0x20;  // top-left origin
    v.reserve(18 + 16384ull * 16384 / 128 * 4);
    for (size_t i = 0; i < 16384ull * 16384 / 128; ++i)
        v.insert(v.end(), {0xFF, 10, 20, 30});
    auto peakKb = [] {
        std::ifstream f("/proc/self/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1L;
    };
    const pid_t pid = ::fork();
    if (pid == 0) {
        const long before = peakKb();
        const Thumb t = Render(std::move(v), 256);
        // The stream's own copy of the file is the only big buffer: 8 MB, and 8 MB more read.
        ::_exit(t.hr == E_FAIL && peakKb() - before < 64 * 1024 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(Thumbs, HdrAndPhotoshopFiles) {
    Thumb h = Render(Hdr(8, 4), 64);
    ASSERT_EQ(S_OK, h.hr);
    EXPECT_EQ(8, h.w);
    EXPECT_EQ((std::vector<uint8_t>{137, 188, 255, 255}),
              std::vector<uint8_t>(h.bgra.begin(), h.bgra.begin() + 4));
    for (int version : {1, 2}) {
        Thumb p = Render(Psd(version, 40, 30), 20);
        ASSERT_EQ(S_OK, p.hr) << version;
        EXPECT_EQ(20, p.w);
        EXPECT_EQ(15, p.h);
        EXPECT_EQ((std::vector<uint8_t>{50, 100, 200, 255}),
                  std::vector<uint8_t>(p.bgra.begin(), p.bgra.begin() + 4));
    }
}

// [SECTION] The desktop thumbnailer
namespace {

int RunThumbnailer(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::string exe = BinFolder() + "/lumora-thumbnailer";
        std::vector<std::string> all = {exe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        alarm(30);  // a thumbnailer stuck on its input ends here instead of hanging the test
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReadPng(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgba) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(img));
    w = static_cast<int>(img.width);
    h = static_cast<int>(img.height);
    return png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr) != 0;
}

}  // namespace

TEST_F(Thumbs, ThumbnailerWritesStraightAlphaPngs) {
    std::string tmpl = ::lumora::test::TempPath("lumora-thumbnailer-XXXXXX");
    std::string dir = mkdtemp(tmpl.data());
    lumora::psdtest::PsdFile psbPreview;
    psbPreview.Version = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int size, ew, eh;
        std::vector<uint8_t> first;
    } cases[] = {
        {"a.dds", MipDds(64, 32, [](int) { return 0x80204060u; }), 128, 64, 32, {96, 64, 32, 128}},
        {"b.tga", Tga(300, 100, 200, 100, 50, 128), 128, 128, 43, {200, 100, 50, 128}},
        {"c.hdr", Hdr(8, 4), 128, 8, 4, {255, 188, 137, 255}},
        {"d.psd", Psd(1, 40, 30), 128, 40, 30, {200, 100, 50, 255}},
        {"e.psb", Psd(2, 40, 30), 20, 20, 15, {200, 100, 50, 255}},
    };
    for (const auto& c : cases) {
        std::string in = dir + "/" + c.name, out = in + ".png";
        std::ofstream(in, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        ASSERT_EQ(0, RunThumbnailer({"-s", std::to_string(c.size), in, out})) << c.name;
        int w = 0, h = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(ReadPng(out, w, h, rgba)) << c.name;
        EXPECT_EQ(c.ew, w) << c.name;
        EXPECT_EQ(c.eh, h) << c.name;
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(c.first[i], rgba[i], 1) << c.name << " byte " << i;
    }
    EXPECT_EQ(1, RunThumbnailer({"64", dir + "/missing.dds", dir + "/x.png"}));
    EXPECT_FALSE(fs::exists(dir + "/x.png"));
    // FIFOs are refused at once (exit 1, nothing written) instead of waiting for a writer.
    for (const char* name : {"/pipe.jpg", "/pipe.png", "/pipe.dds", "/pipe.psd"}) {
        ASSERT_EQ(0, mkfifo((dir + name).c_str(), 0600)) << name;
        EXPECT_EQ(1, RunThumbnailer({"-s", "128", dir + name, dir + "/x.png"})) << name;
        EXPECT_FALSE(fs::exists(dir + "/x.png")) << name;
    }
    EXPECT_EQ(2, RunThumbnailer({"64", dir + "/a.dds"}));
    EXPECT_EQ(2, RunThumbnailer({"0", dir + "/a.dds", dir + "/x.png"}));
    fs::remove_all(dir);
}
