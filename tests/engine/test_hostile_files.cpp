// Tiny hostile files cost little, damaged files are never pictures. Each class of hostile file
// is built by its own generator and decoded through ImageDecoder::Decode into a 256 box in a
// child process, whose peak memory is measured (a fresh child starts its peak at what it
// shares with the parent). Every class must be refused with its sentence and stay within
// 200 MB; the time each took is printed for the record (no timing gate).
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "decode/FormatRouter.h"
#include "decode/ImageDecoder.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// [SECTION] Generators

// A little-endian TIFF of 1-bit PackBits claiming 32768 x 32768 with one 16-byte strip: 138
// bytes.
Bytes HugePackBitsTiff() {
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const Entry entries[] = {{256, 4, 32768}, {257, 4, 32768}, {258, 3, 1},
                             {259, 3, 32773}, {262, 3, 1},     {273, 4, 122},
                             {277, 3, 1},     {278, 4, 32768}, {279, 4, 16}};
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    b.resize(8 + 2 + 12 * 9 + 4);
    Put16(b, 8, 9);
    for (size_t i = 0; i < 9; ++i) {
        const size_t at = 10 + 12 * i;
        Put16(b, at, entries[i].tag);
        Put16(b, at + 2, entries[i].type);
        Put32(b, at + 4, 1);
        if (entries[i].type == 3)
            Put16(b, at + 8, entries[i].value);
        else
            Put32(b, at + 8, entries[i].value);
    }
    for (int i = 0; i < 8; ++i) {  // a run of 128 zero bytes, twice over: 16 bytes of strip
        b.push_back(0x81);
        b.push_back(0);
    }
    return b;
}

// An 8-bit RLE bitmap claiming 32768 x 32768 whose stream is a lone end-of-picture code:
// 1,080 bytes.
Bytes HugeRleBmp() {
    Bytes b(14 + 40 + 1024, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, 1080);
    Put32(b, 10, 1078);
    Put32(b, 14, 40);
    Put32(b, 18, 32768);
    Put32(b, 22, 32768);
    Put16(b, 26, 1);
    Put16(b, 28, 8);
    Put32(b, 30, 1);  // BI_RLE8
    b.push_back(0);
    b.push_back(1);
    return b;
}

// An animated WebP with a 16383 x 16383 canvas and one lossless 1 x 1 frame.
Bytes HugeCanvasWebp() {
    // The smallest lossless bitstream: one transparent pixel.
    const Bytes vp8l = {'V', 'P',  '8',  'L',  13,   0,    0,    0,    0x2f, 0,    0,
                        0,   0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88, 0xfe, 0x07, 0};
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    auto chunk = [&](const char* tag, const Bytes& payload) {
        b.insert(b.end(), tag, tag + 4);
        const size_t at = b.size();
        b.resize(at + 4);
        Put32(b, at, static_cast<uint32_t>(payload.size()));
        b.insert(b.end(), payload.begin(), payload.end());
        if (payload.size() % 2) b.push_back(0);
    };
    Bytes vp8x(10, 0);
    vp8x[0] = 0x02 | 0x10;  // animation, alpha
    for (int i = 0; i < 3; ++i)
        vp8x[4 + i] = vp8x[7 + i] = static_cast<uint8_t>((16382 >> (8 * i)) & 0xFF);
    chunk("VP8X", vp8x);
    chunk("ANIM", Bytes(6, 0));
    Bytes anmf(16, 0);
    anmf[12] = 100;  // 100 ms
    anmf.insert(anmf.end(), vp8l.begin(), vp8l.end());
    chunk("ANMF", anmf);
    Put32(b, 4, static_cast<uint32_t>(b.size() - 8));
    return b;
}

// A flat grey progressive JPEG of w x h with a DC scan and one AC scan, the AC scan then
// repeated `repeats` times (the decoder warns about the bogus progression and reads on). With
// `colour`, a YCbCr picture with libjpeg's own progressive script (ten scans) instead.
Bytes ProgressiveJpeg(uint32_t w, uint32_t h, int repeats, bool colour = false) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = colour ? 3 : 1;
    c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    static jpeg_scan_info script[2];
    if (colour) {
        jpeg_simple_progression(&c);
    } else {
        script[0] = {1, {0, 0, 0, 0}, 0, 0, 0, 0};
        script[1] = {1, {0, 0, 0, 0}, 1, 63, 0, 0};
        c.scan_info = script;
        c.num_scans = 2;
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(w) * c.input_components, 128);
    while (c.next_scanline < h) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes b(out, out + size);
    std::free(out);
    // The last SOS segment runs to the EOI: repeat it.
    size_t lastSos = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) lastSos = i;
    const Bytes scan(b.begin() + static_cast<ptrdiff_t>(lastSos), b.end() - 2);
    b.resize(b.size() - 2);
    for (int i = 0; i < repeats; ++i)
        b.insert(b.end(), scan.begin(), scan.end());
    b.push_back(0xFF);
    b.push_back(0xD9);
    return b;
}

// A progressive JPEG whose header claims 6184 x 27392, cut after its first scan began: a few
// hundred bytes.
Bytes TinyTruncatedJpeg() {
    Bytes b = ProgressiveJpeg(64, 64, 0);
    for (size_t i = 0; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC2) {  // SOF2: length, precision, height, width
            b[i + 5] = 27392 >> 8;
            b[i + 6] = 27392 & 0xFF;
            b[i + 7] = 6184 >> 8;
            b[i + 8] = 6184 & 0xFF;
        }
    size_t sos = 0;
    for (size_t i = 0; i + 1 < b.size() && !sos; ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) sos = i;
    b.resize(std::min(b.size() - 2, sos + 20));
    return b;
}

// A tiled OpenEXR of one 11585 x 11585 tile of half RGBA whose chunk holds no bytes: 387 bytes.
Bytes HollowTiledExr() {
    Bytes b = {0x76, 0x2F, 0x31, 0x01, 2, 0x02, 0, 0};  // version 2, single-part tiled
    auto raw = [&](const void* p, size_t n) {
        const auto* q = static_cast<const uint8_t*>(p);
        b.insert(b.end(), q, q + n);
    };
    auto attr = [&](const char* name, const char* type, const Bytes& value) {
        raw(name, std::strlen(name) + 1);
        raw(type, std::strlen(type) + 1);
        const uint32_t n = static_cast<uint32_t>(value.size());
        raw(&n, 4);
        raw(value.data(), value.size());
    };
    auto words = [](std::initializer_list<uint32_t> v) {
        Bytes o;
        for (uint32_t w : v)
            for (int i = 0; i < 4; ++i)
                o.push_back(static_cast<uint8_t>(w >> (8 * i)));
        return o;
    };
    Bytes channels;
    for (const char* c : {"A", "B", "G", "R"}) {
        channels.push_back(static_cast<uint8_t>(*c));
        channels.push_back(0);
        const Bytes half = words({1, 0, 1, 1});
        channels.insert(channels.end(), half.begin(), half.end());
    }
    channels.push_back(0);
    const Bytes window = words({0, 0, 11584, 11584});
    attr("channels", "chlist", channels);
    attr("compression", "compression", {3});  // ZIP
    attr("dataWindow", "box2i", window);
    attr("displayWindow", "box2i", window);
    attr("lineOrder", "lineOrder", {0});
    attr("pixelAspectRatio", "float", words({0x3F800000}));
    attr("screenWindowCenter", "v2f", Bytes(8, 0));
    attr("screenWindowWidth", "float", words({0x3F800000}));
    Bytes tiles = words({11585, 11585});
    tiles.push_back(0);
    attr("tiles", "tiledesc", tiles);
    b.push_back(0);
    const uint64_t chunk = b.size() + 8;
    raw(&chunk, 8);
    const Bytes tile = words({0, 0, 0, 0, 0});  // tile (0, 0) of level (0, 0), 0 bytes
    b.insert(b.end(), tile.begin(), tile.end());
    return b;
}

// [SECTION] The child run

struct Outcome {
    std::string message;  // the refusal's sentence, or "(decoded)"
    double seconds = 0;
    long peakKb = 0;  // rise of the child's peak resident size over its start
};

long StatusKb(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Decodes `path` into a 256 box in a child process.
Outcome DecodeInChild(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return {"(no pipe)"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const long before = StatusKb("VmHWM:");
        const auto start = std::chrono::steady_clock::now();
        std::string message = "(decoded)";
        try {
            ImageDecoder::Decode(path, {256, 256});
        } catch (const ImageDecodeException& e) {
            message = e.what();
        } catch (const std::exception& e) {
            message = std::string("(other error) ") + e.what();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string out = std::to_string(seconds) + "\n" +
                                std::to_string(StatusKb("VmHWM:") - before) + "\n" + message;
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome o;
    const size_t a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1);
    if (b == std::string::npos) return {"(child died: status " + std::to_string(status) + ")"};
    o.seconds = std::atof(text.substr(0, a).c_str());
    o.peakKb = std::atol(text.substr(a + 1, b - a - 1).c_str());
    o.message = text.substr(b + 1);
    return o;
}

class HostileFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::lumora::test::TempPath("lumora-hostile-XXXXXX");
        dir_ = mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::string dir_;
};

constexpr const char* kDamaged = "The image is damaged or incomplete and cannot be decoded.";
constexpr const char* kTooLargeWic = "This image is too large to open.";
constexpr long kMemoryCapKb = 200 * 1024;

}  // namespace

TEST_F(HostileFiles, EachClassIsRefusedCheaply) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        const char* file;
        std::string sentence;  // the refusal's sentence starts with this
    };
    const Case cases[] = {
        {"tiff claiming 32768 x 32768 in 138 bytes", HugePackBitsTiff, "huge.tif", kDamaged},
        {"rle bmp claiming 32768 x 32768 in 1080 bytes", HugeRleBmp, "huge.bmp", kDamaged},
        // The library refuses the canvas as too large, and that is final: no second try.
        {"animated webp canvas of 16383 x 16383", HugeCanvasWebp, "canvas.webp", "Cannot "},
        {"progressive jpeg of 2001 scans", [] { return ProgressiveJpeg(4096, 4096, 2000); },
         "scans2001.jpg", kDamaged},
        {"progressive jpeg of 7001 scans", [] { return ProgressiveJpeg(4096, 4096, 7000); },
         "scans7001.jpg", kDamaged},
        {"truncated jpeg claiming 6184 x 27392", TinyTruncatedJpeg, "tiny.jpg", kDamaged},
        {"tiled exr whose one 11585 x 11585 tile is empty", HollowTiledExr, "hollow.exr",
         "Cannot open the EXR file: The file is damaged"},
    };
    for (const Case& c : cases) {
        const Bytes bytes = c.make();
        const Outcome o = DecodeInChild(Write(c.file, bytes));
        std::printf("  %-48s %7zu bytes  %.3f s  %ld KB\n", c.name, bytes.size(), o.seconds,
                    o.peakKb);
        EXPECT_EQ(0u, o.message.rfind(c.sentence, 0)) << c.name << ": " << o.message;
        EXPECT_EQ(std::string::npos, o.message.find("(other error)")) << c.name;
        EXPECT_LT(o.peakKb, kMemoryCapKb) << c.name;
    }
}

TEST_F(HostileFiles, ImagingLayerRefusesTheWebpCanvasToo) {
    // Through the imaging layer alone the canvas is refused by its own limit.
    const RouteMode old = FormatRouter::Mode();
    FormatRouter::SetMode(RouteMode::Wic);
    const Outcome o = DecodeInChild(Write("canvas.webp", HugeCanvasWebp()));
    FormatRouter::SetMode(old);
    EXPECT_EQ(0u, o.message.rfind(kTooLargeWic, 0)) << o.message;
    EXPECT_LT(o.peakKb, kMemoryCapKb);
}

TEST_F(HostileFiles, RealProgressiveFilesStillDecode) {
    // The work bound leaves a real progressive file (a few scans) alone, at every path.
    for (RouteMode mode : {RouteMode::Wic, RouteMode::Native}) {
        const RouteMode old = FormatRouter::Mode();
        FormatRouter::SetMode(mode);
        for (bool colour : {false, true}) {
            const std::string path = Write("real.jpg", ProgressiveJpeg(640, 480, 0, colour));
            DecodedImage d = ImageDecoder::Decode(path, {256, 256});
            EXPECT_EQ(256, d.Width());
            EXPECT_EQ(192, d.Height());
            EXPECT_NEAR(128, d.Pixels()[0], 2);
        }
        FormatRouter::SetMode(old);
    }
}
