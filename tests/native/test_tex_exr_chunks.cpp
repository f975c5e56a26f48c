// OpenEXR files whose chunks are missing, cut, misplaced or hollow are refused as damaged (-4)
// before anything is allocated for their pixels, while valid files of every compression, storage
// and level layout still open, the smoothest ones included. Valid files are written with the
// OpenEXR library and then damaged; hollow files are hand-built headers over a chunk table with
// little or nothing behind it. Hollow files are opened in a child process whose address space
// may grow only a little past its size at the start: a reader that allocates what the header
// claims fails there with -2 (or dies) instead of answering -4, so the cost is bounded by
// memory, not by time.
// Index:
//   [SECTION] Files
//   [SECTION] Valid files and their damaged copies
//   [SECTION] Hollow files under a memory cap
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>

#include "lumora_core.h"
#include "support/TempPath.h"

// Named, since the test sources of a module are compiled as one unit.
namespace exr_chunks {
namespace {

using Bytes = std::vector<uint8_t>;

// [SECTION] Files

void Put(Bytes& b, const void* v, size_t n) {
    const auto* p = static_cast<const uint8_t*>(v);
    b.insert(b.end(), p, p + n);
}
void Put32(Bytes& b, uint32_t v) {
    Put(b, &v, 4);
}
void Put64(Bytes& b, uint64_t v) {
    Put(b, &v, 8);
}
uint64_t Get64(const Bytes& b, size_t at) {
    uint64_t v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}
void Set64(Bytes& b, size_t at, uint64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}
void Add32(Bytes& b, size_t at, int32_t d) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    v += d;
    std::memcpy(b.data() + at, &v, 4);
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Where the offset table of a single-part file starts: past the attributes (name, type name,
// int32 size, value) and the empty name that ends the header.
size_t TableOffset(const Bytes& b) {
    size_t at = 8;
    for (;;) {
        const size_t name = at;
        at += std::strlen(reinterpret_cast<const char*>(b.data() + at)) + 1;
        if (at == name + 1) return at;
        at += std::strlen(reinterpret_cast<const char*>(b.data() + at)) + 1;
        int32_t size;
        std::memcpy(&size, b.data() + at, 4);
        at += 4 + static_cast<size_t>(size);
    }
}

void Attr(Bytes& b, const char* name, const char* type, const Bytes& value) {
    Put(b, name, std::strlen(name) + 1);
    Put(b, type, std::strlen(type) + 1);
    Put32(b, static_cast<uint32_t>(value.size()));
    Put(b, value.data(), value.size());
}

// A hand-built header of a w x h RGBA half picture; tile 0 stores scan lines.
Bytes Header(int32_t w, int32_t h, int compression, uint32_t tile) {
    Bytes b = {0x76, 0x2F, 0x31, 0x01};
    Put32(b, 2 | (tile ? 0x200 : 0));
    Bytes channels;
    for (const char* c : {"A", "B", "G", "R"}) {
        Put(channels, c, 2);
        for (uint32_t v : {1u, 0u, 1u, 1u})  // HALF, not linear, sampling 1 x 1
            Put32(channels, v);
    }
    channels.push_back(0);
    Attr(b, "channels", "chlist", channels);
    Attr(b, "compression", "compression", {static_cast<uint8_t>(compression)});
    Bytes window;
    for (int32_t v : {0, 0, w - 1, h - 1})
        Put32(window, static_cast<uint32_t>(v));
    Attr(b, "dataWindow", "box2i", window);
    Attr(b, "displayWindow", "box2i", window);
    Attr(b, "lineOrder", "lineOrder", {0});
    Bytes one;
    const float f1 = 1.0f;
    Put(one, &f1, 4);
    Attr(b, "pixelAspectRatio", "float", one);
    Attr(b, "screenWindowCenter", "v2f", Bytes(8, 0));
    Attr(b, "screenWindowWidth", "float", one);
    if (tile) {
        Bytes desc;
        Put32(desc, tile);
        Put32(desc, tile);
        desc.push_back(0);  // one level, rounding down
        Attr(b, "tiles", "tiledesc", desc);
    }
    b.push_back(0);
    return b;
}

class ExrFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = lumora::test::TempPath("lumora-exr-chunks-XXXXXX");
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (const std::string& p : written_)
            std::remove(p.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string PathOf(const std::string& name) {
        written_.push_back(dir_ + "/" + name);
        return written_.back();
    }
    std::string Write(const std::string& name, const Bytes& b) {
        const std::string p = PathOf(name);
        WriteAll(p, b);
        return p;
    }

    std::string dir_;
    std::vector<std::string> written_;
};

struct Opened {
    int32_t status = 0;
    std::vector<float> pixels;  // RGBA32F when it opened
    int32_t w = 0, h = 0;
};

Opened Open(const std::string& path) {
    Opened o;
    lm_tex* t = nullptr;
    o.status = lm_tex_open_exr_file(path.c_str(), &t);
    if (o.status != LM_OK) return o;
    float* f = nullptr;
    o.status = lm_tex_get_rgbaf32(t, 0, 0, &f, &o.w, &o.h);
    if (o.status == LM_OK) o.pixels.assign(f, f + static_cast<size_t>(o.w) * o.h * 4);
    lm_free(f);
    lm_tex_close(t);
    return o;
}

// [SECTION] Valid files and their damaged copies

constexpr Imf::Compression kCompressions[] = {
    Imf::NO_COMPRESSION,   Imf::RLE_COMPRESSION,   Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
    Imf::PIZ_COMPRESSION,  Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,  Imf::B44A_COMPRESSION,
    Imf::DWAA_COMPRESSION, Imf::DWAB_COMPRESSION};
constexpr const char* kCompressionNames[] = {"NONE",  "RLE", "ZIPS", "ZIP",  "PIZ",
                                             "PXR24", "B44", "B44A", "DWAA", "DWAB"};

bool Lossy(Imf::Compression c) {
    return c == Imf::B44_COMPRESSION || c == Imf::B44A_COMPRESSION || c == Imf::DWAA_COMPRESSION ||
           c == Imf::DWAB_COMPRESSION;
}

enum class Storage { ScanLines, Tiles, Mipmaps, RipmapsRoundingUp };

// A smooth gradient with alpha 1, written by the library; the data window starts at `origin`
// (both coordinates) so that negative rows are counted too.
void WriteValid(const std::string& path, Imf::Compression c, Storage s, int w, int h,
                int origin = 0, Imf::LineOrder order = Imf::INCREASING_Y) {
    std::vector<Imf::Rgba> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = Imf::Rgba(x / float(w), y / float(h), 0.5f, 1);
    const Imath::Box2i window(Imath::V2i(origin, origin),
                              Imath::V2i(origin + w - 1, origin + h - 1));
    Imf::Header header(window, window, 1, Imath::V2f(0, 0), 1, order, c);
    const Imf::Rgba* base = px.data() - origin - static_cast<ptrdiff_t>(origin) * w;
    if (s == Storage::ScanLines) {
        Imf::RgbaOutputFile f(path.c_str(), header, Imf::WRITE_RGBA);
        f.setFrameBuffer(base, 1, w);
        f.writePixels(h);
        return;
    }
    const Imf::LevelMode mode = s == Storage::Tiles     ? Imf::ONE_LEVEL
                                : s == Storage::Mipmaps ? Imf::MIPMAP_LEVELS
                                                        : Imf::RIPMAP_LEVELS;
    const Imf::LevelRoundingMode rounding =
        s == Storage::RipmapsRoundingUp ? Imf::ROUND_UP : Imf::ROUND_DOWN;
    Imf::TiledRgbaOutputFile t(path.c_str(), header, Imf::WRITE_RGBA, 16, 16, mode, rounding);
    t.setFrameBuffer(base, 1, w);
    // Every level holds the full picture's first pixels; only level 0 is read back.
    for (int ly = 0; ly < t.numYLevels(); ++ly)
        for (int lx = 0; lx < t.numXLevels(); ++lx) {
            if (mode == Imf::MIPMAP_LEVELS && lx != ly) continue;
            t.writeTiles(0, t.numXTiles(lx) - 1, 0, t.numYTiles(ly) - 1, lx, ly);
        }
}

// How a valid single-part file is damaged. n is the number of chunks in its table, which the
// library writes in table order, so entry 0 is the first chunk and entry n - 1 the last.
struct Damage {
    const char* what;
    void (*apply)(Bytes& b, size_t table, size_t n, bool tiled);
};

const Damage kDamages[] = {
    {"chunk bytes dropped",
     [](Bytes& b, size_t table, size_t, bool) { b.resize(static_cast<size_t>(Get64(b, table))); }},
    {"offset table zeroed",
     [](Bytes& b, size_t table, size_t n, bool) {
         for (size_t i = 0; i < n; ++i)
             Set64(b, table + 8 * i, 0);
     }},
    {"an offset past the end", [](Bytes& b, size_t table, size_t n,
                                  bool) { Set64(b, table + 8 * (n - 1), b.size() + 4096); }},
    {"an offset into the table",
     [](Bytes& b, size_t table, size_t n, bool) { Set64(b, table + 8 * (n - 1), table); }},
    {"two entries for one chunk",
     [](Bytes& b, size_t table, size_t, bool) { Set64(b, table + 8, Get64(b, table)); }},
    {"first chunk's size runs into the second",
     [](Bytes& b, size_t table, size_t, bool tiled) {
         Add32(b, static_cast<size_t>(Get64(b, table)) + (tiled ? 16 : 4), 1);
     }},
    {"last chunk's size runs past the end",
     [](Bytes& b, size_t table, size_t n, bool tiled) {
         Add32(b, static_cast<size_t>(Get64(b, table + 8 * (n - 1))) + (tiled ? 16 : 4), 1);
     }},
    {"last chunk cut short", [](Bytes& b, size_t, size_t, bool) { b.pop_back(); }},
};

TEST_F(ExrFiles, EveryCompressionOpensAndEachDamagedCopyIsRefused) {
    // 300 rows make two chunks even of 256-row DWAB; 16-pixel tiles make six of 37 x 21.
    struct Shape {
        Storage storage;
        int w, h;
    } const shapes[] = {{Storage::ScanLines, 37, 300}, {Storage::Tiles, 37, 21}};
    for (size_t ci = 0; ci < std::size(kCompressions); ++ci)
        for (const Shape& shape : shapes) {
            const Imf::Compression c = kCompressions[ci];
            const bool tiled = shape.storage == Storage::Tiles;
            SCOPED_TRACE(std::string(kCompressionNames[ci]) + (tiled ? " tiles" : " scan lines"));
            const std::string path = PathOf("valid.exr");
            WriteValid(path, c, shape.storage, shape.w, shape.h);
            const Opened o = Open(path);
            ASSERT_EQ(o.status, LM_OK);
            ASSERT_EQ(o.w, shape.w);
            ASSERT_EQ(o.h, shape.h);
            const float tolerance = Lossy(c) ? 0.03f : 0.002f;
            for (int y : {0, shape.h / 2, shape.h - 1})
                for (int x : {0, shape.w / 3, shape.w - 1}) {
                    const float* p = &o.pixels[(static_cast<size_t>(y) * o.w + x) * 4];
                    EXPECT_NEAR(p[0], x / float(shape.w), tolerance) << x << "," << y;
                    EXPECT_NEAR(p[1], y / float(shape.h), tolerance) << x << "," << y;
                }

            const Bytes good = ReadAll(path);
            const size_t table = TableOffset(good);
            const size_t n = static_cast<size_t>((Get64(good, table) - table) / 8);
            ASSERT_GE(n, 2u);
            for (const Damage& d : kDamages) {
                Bytes bad = good;
                d.apply(bad, table, n, tiled);
                EXPECT_EQ(Open(Write("damaged.exr", bad)).status, LM_ERR_CORRUPT) << d.what;
            }
        }
}

// The level layouts and sampled channels the chunk count and sizes are worked out for: a miscount
// here would refuse a valid file.
TEST_F(ExrFiles, LevelsAndSampledChannelsOpen) {
    struct Case {
        const char* what;
        Storage storage;
        int origin;
        Imf::LineOrder order;
    } const cases[] = {
        {"mipmaps", Storage::Mipmaps, 0, Imf::INCREASING_Y},
        {"ripmaps rounding up", Storage::RipmapsRoundingUp, 0, Imf::INCREASING_Y},
        {"scan lines from row -6", Storage::ScanLines, -6, Imf::INCREASING_Y},
        // The chunks lie in the file in another order than their table's.
        {"scan lines stored bottom up", Storage::ScanLines, 0, Imf::DECREASING_Y},
        {"tiles stored bottom up", Storage::Tiles, 0, Imf::DECREASING_Y},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = PathOf("levels.exr");
        WriteValid(path, Imf::ZIP_COMPRESSION, c.storage, 37, 21, c.origin, c.order);
        const Opened o = Open(path);
        ASSERT_EQ(o.status, LM_OK);
        EXPECT_NEAR(o.pixels[(20 * 37 + 36) * 4], 36 / 37.0f, 0.002f);
    }
    // Luminance and chroma, the chroma sampled every second row and column, from (-4, -6).
    const std::string yc = PathOf("yc.exr");
    {
        const Imath::Box2i window(Imath::V2i(-4, -6), Imath::V2i(-4 + 9, -6 + 33));
        Imf::Header header(window, window);
        Imf::RgbaOutputFile f(yc.c_str(), header, Imf::WRITE_YC);
        std::vector<Imf::Rgba> grey(10 * 34, Imf::Rgba(0.5f, 0.5f, 0.5f, 1));
        f.setFrameBuffer(grey.data() + 4 + 6 * 10, 1, 10);
        f.writePixels(34);
    }
    const Opened o = Open(yc);
    ASSERT_EQ(o.status, LM_OK);
    EXPECT_NEAR(o.pixels[(33 * 10 + 9) * 4], 0.5f, 0.01f);
}

// The smoothest pictures come nearest to what each compression can expand: one 512 x 512 tile
// of zeros. Each must open, so the bounds the reader holds chunks to are not too tight.
TEST_F(ExrFiles, SmoothestFileOfEachCompressionOpens) {
    const int side = 512;
    const std::vector<Imf::Rgba> px(static_cast<size_t>(side) * side, Imf::Rgba(0, 0, 0, 0));
    for (size_t ci = 0; ci < std::size(kCompressions); ++ci) {
        SCOPED_TRACE(kCompressionNames[ci]);
        const std::string path = PathOf("smooth.exr");
        {
            Imf::Header header(side, side, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y,
                               kCompressions[ci]);
            Imf::TiledRgbaOutputFile t(path.c_str(), header, Imf::WRITE_RGBA, side, side,
                                       Imf::ONE_LEVEL);
            t.setFrameBuffer(px.data(), 1, side);
            t.writeTiles(0, 0, 0, 0);
        }
        const Bytes b = ReadAll(path);
        int32_t stored;
        std::memcpy(&stored, b.data() + Get64(b, TableOffset(b)) + 16, 4);
        std::printf("  %-5s one %d x %d tile of zeros: %d bytes stored, %.1f:1\n",
                    kCompressionNames[ci], side, side, stored, side * side * 8.0 / stored);
        const Opened o = Open(path);
        ASSERT_EQ(o.status, LM_OK);
        EXPECT_EQ(o.pixels[0], 0.0f);
    }
}

// Files with nothing a picture is made of, or deep data, are not pictures to show as black.
TEST_F(ExrFiles, DepthOnlyAndDeepFilesAreUnsupported) {
    Bytes depth = {0x76, 0x2F, 0x31, 0x01};
    Put32(depth, 2);
    Bytes channels = {'Z', 0};
    for (uint32_t v : {2u, 0u, 1u, 1u})  // FLOAT
        Put32(channels, v);
    channels.push_back(0);
    Attr(depth, "channels", "chlist", channels);
    Attr(depth, "compression", "compression", {0});
    Bytes window;
    for (int32_t v : {0, 0, 1, 0})
        Put32(window, static_cast<uint32_t>(v));
    Attr(depth, "dataWindow", "box2i", window);
    Attr(depth, "displayWindow", "box2i", window);
    Attr(depth, "lineOrder", "lineOrder", {0});
    Attr(depth, "pixelAspectRatio", "float", {0, 0, 0x80, 0x3F});
    Attr(depth, "screenWindowCenter", "v2f", Bytes(8, 0));
    Attr(depth, "screenWindowWidth", "float", {0, 0, 0x80, 0x3F});
    depth.push_back(0);
    Bytes deep = depth;
    Put64(depth, depth.size() + 8);
    for (uint32_t v : {0u, 8u, 0x3F800000u, 0x3F800000u})  // row 0, 8 bytes: two floats 1.0
        Put32(depth, v);
    EXPECT_EQ(Open(Write("depth.exr", depth)).status, LM_ERR_UNSUPPORTED);
    deep[5] = 0x08;  // the deep-data flag (0x800) of the version word
    EXPECT_EQ(Open(Write("deep.exr", deep)).status, LM_ERR_UNSUPPORTED);
}

// [SECTION] Hollow files under a memory cap

// Opens path in a child whose address space may grow by 256 MB past its size at the start; the
// status, or a text of how the child ended. The alarm only ends a hang.
std::string OpenCapped(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) return "(no pipe)";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                           (rlim_t{256} << 20);
        const rlimit limit{cap, cap};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        alarm(120);
        lm_tex* t = nullptr;
        const int32_t status = lm_tex_open_exr_file(path.c_str(), &t);
        lm_tex_close(t);
        (void)!write(fds[1], &status, sizeof status);
        _exit(0);
    }
    close(fds[1]);
    int32_t status = 0;
    const ssize_t got = read(fds[0], &status, sizeof status);
    close(fds[0]);
    int how = 0;
    waitpid(pid, &how, 0);
    if (got != sizeof status) return "(child ended with wait status " + std::to_string(how) + ")";
    return std::to_string(status);
}

// The hollow shapes: one 11585 x 11585 tile (the texture limit's largest square of half RGBA)
// whose offset is 0, points past the end, or leads to a chunk of no bytes or of 64; and
// 11585 x 11585 scan lines whose every chunk holds 8 bytes.
enum class Hollow { TileMissing, TilePastEnd, TileOfNoBytes, TileOf64Bytes, ScanLinesOf8Bytes };

Bytes HollowFile(Hollow kind, int compression) {
    const int32_t side = 11585;
    const bool tiled = kind != Hollow::ScanLinesOf8Bytes;
    Bytes b = Header(side, side, compression, tiled ? side : 0);
    if (kind == Hollow::TileMissing) {
        Put64(b, 0);
    } else if (kind == Hollow::TilePastEnd) {
        Put64(b, uint64_t{1} << 40);
    } else if (kind == Hollow::TileOfNoBytes || kind == Hollow::TileOf64Bytes) {
        const uint32_t stored = kind == Hollow::TileOf64Bytes ? 64 : 0;
        Put64(b, b.size() + 8);
        for (uint32_t v : {0u, 0u, 0u, 0u, stored})
            Put32(b, v);
        b.resize(b.size() + stored, 0x5A);
    } else {
        static constexpr int kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
        const int lines = kLines[compression];
        const int n = (side + lines - 1) / lines;
        const uint64_t first = b.size() + 8 * static_cast<uint64_t>(n);
        for (int i = 0; i < n; ++i)
            Put64(b, first + 16 * static_cast<uint64_t>(i));
        for (int i = 0; i < n; ++i) {
            Put32(b, static_cast<uint32_t>(i * lines));
            Put32(b, 8);
            b.resize(b.size() + 8, 0x5A);
        }
    }
    return b;
}

TEST_F(ExrFiles, HollowFilesAreDamagedAndCheap) {
    const struct {
        Hollow kind;
        const char* what;
    } kinds[] = {
        {Hollow::TileMissing, "one tile, offset 0"},
        {Hollow::TilePastEnd, "one tile, offset past the end"},
        {Hollow::TileOfNoBytes, "one tile of no bytes"},
        {Hollow::TileOf64Bytes, "one tile of 64 bytes"},
        {Hollow::ScanLinesOf8Bytes, "scan lines of 8 bytes"},
    };
    for (const auto& k : kinds)
        for (int c = 0; c < 10; ++c) {
            const Bytes b = HollowFile(k.kind, c);
            const std::string path = Write("hollow.exr", b);
            EXPECT_EQ(OpenCapped(path), std::to_string(LM_ERR_CORRUPT))
                << k.what << ", " << kCompressionNames[c] << ", " << b.size() << " bytes";
        }
}

}  // namespace
}  // namespace exr_chunks
