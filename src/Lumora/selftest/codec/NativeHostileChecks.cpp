// The "native" suite's hostile-input and timing groups.
//
// Hostile: thousands of damaged files derived from valid ones (every short prefix, spread cuts,
// random byte damage, random junk behind real signatures) go through the raw bindings; every
// call must answer with one of the library's own status codes, intact files must still open,
// files that claim absurd sizes must be refused, a truncated JPEG claiming 20000 x 20000 must be
// handled quickly, and the process may not grow by hundreds of megabytes on the way.
// Timings: a few large encodes and decodes, written as note lines (no limits).
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "NativeCodecTests.h"
#include "codec/NativeColor.h"
#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "codec/NativeTexture.h"
#include "codec/NativeWebP.h"
#include "codec/TextureEncoder.h"
#include "selftest/SelfTest.h"

namespace lumora {

int32_t NativeCodecTests::ProbeCount = 0;
int32_t NativeCodecTests::UnknownCount = 0;

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}
std::string Ms(Clock::time_point since) {
    return std::to_string(ElapsedMs(since));
}

// Resident memory of the process. Freed memory is handed back to the system first (glibc keeps
// freed arenas otherwise), so two readings differ by what is really still held, not by what the
// allocator cached.
int64_t WorkingSetBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

const uint8_t* Ptr(const Bytes& b) {
    return b.empty() ? nullptr : b.data();
}

void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

struct Sample {
    const char* name;
    Bytes bytes;
    int32_t kind;
};

// Uniform integer from 0 to k - 1; one generator serves the damage and the junk steps so that a
// run repeats exactly.
struct Draw {
    std::mt19937 gen{1234};
    int32_t operator()(int32_t k) {
        return static_cast<int32_t>(std::uniform_int_distribution<int32_t>(0, k - 1)(gen));
    }
};

// Index of the first baseline frame marker FF C0, or npos.
size_t FindSof0(const Bytes& j) {
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] == 0xC0) return i;
    return std::string::npos;
}

}  // namespace

void NativeCodecTests::Note(int32_t code) {
    ++ProbeCount;
    if (code > 0 || code < -9) ++UnknownCount;
}

int32_t NativeCodecTests::Probe(const Bytes& data, int32_t kind) {
    const uint8_t* p = Ptr(data);
    const size_t n = data.size();
    if (kind >= 0 && kind <= 3) {
        static const char* const kHints[] = {nullptr, ".dds", ".tga", ".hdr"};
        lm_tex* tex = nullptr;
        const int32_t s = NativeCore::lm_tex_open(p, n, kHints[kind], &tex);
        Note(s);
        if (s == 0) {
            lm_tex_info_t info{};
            Note(NativeCore::lm_tex_info(tex, &info));
            const int32_t items = std::min(std::max(info.array_size, info.depth), 2);
            for (int32_t m = 0; m < std::min(info.mip_levels, 3); ++m)
                for (int32_t i = 0; i < items; ++i) {
                    uint8_t* out = nullptr;
                    int32_t w = 0, h = 0;
                    Note(NativeCore::lm_tex_get_rgba8(tex, m, i, &out, &w, &h));
                    NativeCore::lm_free(out);
                }
        }
        NativeCore::lm_tex_close(tex);
        return s;
    }
    if (kind == 4) {
        lm_webp_info_t info{};
        const int32_t s = NativeCore::lm_webp_info(p, n, &info);
        Note(s);
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0, sw = 0, sh = 0;
        Note(NativeCore::lm_webp_decode(p, n, 48, 48, &out, &w, &h, &sw, &sh));
        NativeCore::lm_free(out);
        // Every frame of an animation is a whole canvas: a made-up canvas size would only
        // measure the allocator, so only plausible pictures are played.
        if (s == 0 && static_cast<int64_t>(info.width) * info.height <= 4000000) {
            lm_webp_anim* anim = nullptr;
            const int32_t a = NativeCore::lm_webp_anim_open(p, n, &anim);
            Note(a);
            if (a == 0) {
                for (int32_t f = 0; f < 3; ++f) {
                    uint8_t* frame = nullptr;
                    int32_t duration = 0;
                    Note(NativeCore::lm_webp_anim_frame(anim, f, &frame, &duration));
                    NativeCore::lm_free(frame);
                }
            }
            NativeCore::lm_webp_anim_close(anim);
        }
        return s;
    }
    if (kind == 5) {
        lm_jpeg_info_t info{};
        const int32_t s = NativeCore::lm_jpeg_info(p, n, &info);
        Note(s);
        uint8_t* out = nullptr;
        int32_t w = 0, h = 0;
        Note(NativeCore::lm_jpeg_decode(p, n, 64, 64, &out, &w, &h));
        NativeCore::lm_free(out);
        size_t size = 0;
        out = nullptr;
        Note(NativeCore::lm_jpeg_transform(p, n, 1, 0, 0, 0, 0, 0, &out, &size));
        NativeCore::lm_free(out);
        out = nullptr;
        Note(NativeCore::lm_jpeg_extract_icc(p, n, &out, &size));
        NativeCore::lm_free(out);
        out = nullptr;
        Note(NativeCore::lm_jpeg_extract_exif(p, n, &out, &size));
        NativeCore::lm_free(out);
        return s;
    }
    char text[64] = {};
    int32_t r = NativeCore::lm_icc_describe(p, n, text, 64);
    // A description's byte count is a success, not a status.
    Note(r < 0 ? r : 0);
    Bytes pixels(8 * 8 * 4, 0);
    Note(NativeCore::lm_icc_to_srgb(pixels.data(), 8, 8, p, n));
    return r;
}

Bytes NativeCodecTests::TileBc7(const Bytes& dds, int32_t size) {
    const size_t b = static_cast<size_t>(size / 4);
    const size_t row = 16 * b;
    if (size < 4 || dds.size() < 148 || dds.size() < 148 + row * b)
        throw std::out_of_range("TileBc7: the DDS is shorter than its header and block rows");
    Bytes out(148 + 64 * b * b);
    std::memcpy(out.data(), dds.data(), 148);
    PutLe32(out, 12, static_cast<uint32_t>(2 * size));
    PutLe32(out, 16, static_cast<uint32_t>(2 * size));
    PutLe32(out, 20, static_cast<uint32_t>(64 * b * b));
    PutLe32(out, 28, 1);
    for (size_t r = 0; r < 2 * b; ++r) {
        const uint8_t* src = dds.data() + 148 + (r % b) * row;
        uint8_t* dst = out.data() + 148 + r * 2 * row;
        std::memcpy(dst, src, row);
        std::memcpy(dst + row, src, row);
    }
    return out;
}

void NativeCodecTests::Hostile() {
    const int64_t start = WorkingSetBytes();
    const Clock::time_point total = Clock::now();

    std::vector<Sample> samples;
    samples.push_back(
        {"dds bc1",
         TextureEncoder::EncodeDds(Pattern(64, 64, true), 64, 64, DdsFormat::BC1, true, 50), 1});
    samples.push_back(
        {"dds rgba8",
         TextureEncoder::EncodeDds(Pattern(32, 32, true), 32, 32, DdsFormat::Rgba8, true, 50), 1});
    samples.push_back(
        {"dds bc7",
         TextureEncoder::EncodeDds(Pattern(32, 32, true), 32, 32, DdsFormat::BC7, false, 10), 1});
    samples.push_back(
        {"dds cube",
         BuildDds(8, 8, 1, 6, true, false, 0,
                  [](int32_t face, int32_t) { return static_cast<uint32_t>(face) * 0x01010101u; }),
         1});
    samples.push_back(
        {"tga rle", TextureEncoder::EncodeTga(Pattern(40, 20, true), 40, 20, true), 2});
    samples.push_back({"hdr", TextureEncoder::EncodeHdr(FloatPattern(40, 20), 40, 20), 3});
    samples.push_back(
        {"webp lossy", NativeWebP::Encode(Pattern(64, 48, false), 64, 48, 80, false), 4});
    samples.push_back(
        {"webp lossless", NativeWebP::Encode(Pattern(64, 48, true), 64, 48, 50, true), 4});
    {
        Bytes frames(2048);
        for (size_t k = 0; k < frames.size(); ++k)
            frames[k] = static_cast<uint8_t>(k % 256);
        const int32_t durations[2] = {50, 50};
        samples.push_back({"webp anim",
                           NativeWebP::EncodeAnimation(frames, 2, 16, 16, durations, 70, false, 0),
                           4});
    }
    samples.push_back({"jpeg",
                       NativeJpeg::Encode(Pattern(48, 40, false), 48, 40, 80, JpegSubsampling::S420,
                                          NativeColor::CreateProfile(StandardProfile::AdobeRgb),
                                          ExifWithOrientation(3)),
                       5});
    samples.push_back({"icc", NativeColor::CreateProfile(StandardProfile::DisplayP3), 6});

    {
        bool all = true;
        for (int32_t k = 0; k <= 6; ++k)
            all = (Probe({}, k) < 0) && all;
        SelfTest::Check(all, "hostile: empty input is refused");
    }

    // Every short prefix (headers cut at each byte), then cuts spread over the whole file.
    for (const Sample& s : samples) {
        const size_t n = s.bytes.size();
        std::vector<size_t> cuts;
        for (size_t c = 0; c < std::min<size_t>(n, 96); ++c)
            cuts.push_back(c);
        for (uint64_t i = 1; i <= 48; ++i)
            cuts.push_back(static_cast<size_t>(n * i / 50));
        for (size_t c : cuts) {
            const Bytes prefix(s.bytes.begin(), s.bytes.begin() + static_cast<ptrdiff_t>(c));
            Probe(prefix, s.kind);
            Probe(prefix, 0);
        }
        SelfTest::Check(Probe(s.bytes, s.kind) >= 0,
                        std::string("hostile: intact ") + s.name + " opens");
    }

    // Random damage: even changes in the header region, odd ones anywhere.
    Draw draw;
    for (const Sample& s : samples) {
        const int32_t n = static_cast<int32_t>(s.bytes.size());
        for (int rep = 0; rep < 60; ++rep) {
            Bytes copy = s.bytes;
            const int32_t count = draw(8) + 1;
            for (int32_t t = 0; t < count; ++t) {
                const int32_t pos = (t % 2 == 0) ? draw(std::min(200, n)) : draw(n);
                copy[static_cast<size_t>(pos)] = static_cast<uint8_t>(draw(256));
            }
            Probe(copy, s.kind);
        }
    }

    // Junk, every other buffer behind a real signature so the readers get past their magic.
    static const Bytes kPrefixes[] = {
        {'D', 'D', 'S', ' '},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '},
        {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'},
        {0xFF, 0xD8, 0xFF, 0xC0},
        {'#', '?', 'R', 'A', 'D', 'I', 'A', 'N', 'C', 'E', '\n'},
        {0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00},
    };
    for (int32_t j = 0; j < 120; ++j) {
        Bytes buffer(static_cast<size_t>(draw(3000) + 1));
        for (uint8_t& b : buffer)
            b = static_cast<uint8_t>(draw(256));
        if (j % 2 == 1) {
            const Bytes& prefix = kPrefixes[(j / 2) % 6];
            std::copy_n(prefix.begin(), std::min(prefix.size(), buffer.size()), buffer.begin());
        }
        for (int32_t k = 0; k <= 6; ++k)
            Probe(buffer, k);
    }

    SelfTest::Check(UnknownCount == 0, "hostile: " + std::to_string(ProbeCount) +
                                           " probes returned only known codes (" +
                                           std::to_string(UnknownCount) + " unknown)");

    Bytes d = BuildDds(4, 4, 1, 1, false, false, 0, [](int32_t, int32_t) { return 0u; });
    PutLe32(d, 12, 65535);
    PutLe32(d, 16, 65535);
    SelfTest::Check(Probe(d, 1) < 0, "hostile: DDS claiming 65535 x 65535 refused");
    PutLe32(d, 12, 16384);
    PutLe32(d, 16, 16384);
    SelfTest::Check(Probe(d, 1) < 0, "hostile: DDS claiming 16384 x 16384 with no data refused");

    {
        Bytes tga(82, 0);
        tga[2] = 10;
        tga[12] = 16000 & 0xFF;
        tga[13] = 16000 >> 8;
        tga[14] = 16000 & 0xFF;
        tga[15] = 16000 >> 8;
        tga[16] = 32;
        tga[17] = 0x28;
        SelfTest::Check(Probe(tga, 2) < 0,
                        "hostile: RLE TGA claiming 16000 x 16000 from 82 bytes refused");
    }

    const Bytes j =
        NativeJpeg::Encode(Pattern(16, 16, false), 16, 16, 80, JpegSubsampling::S420, {}, {});
    const size_t f = FindSof0(j);
    if (f == std::string::npos || f + 9 > j.size())
        throw std::runtime_error("hostile: the encoder wrote no baseline frame header");
    {
        Bytes copy = j;
        PutBe16(copy, f + 5, 65500);
        PutBe16(copy, f + 7, 65500);
        lm_jpeg_info_t info{};
        SelfTest::Equal(-3, NativeCore::lm_jpeg_info(copy.data(), copy.size(), &info),
                        "hostile: JPEG claiming 65500 x 65500 refused");
    }
    {
        const Clock::time_point probe = Clock::now();
        Bytes copy = j;
        PutBe16(copy, f + 5, 20000);
        PutBe16(copy, f + 7, 20000);
        Probe(copy, 5);
        SelfTest::Gate(ElapsedMs(probe) < 5000,
                       "hostile: truncated 20000 x 20000 JPEG handled in " + Ms(probe) + " ms");
    }

    samples.clear();
    samples.shrink_to_fit();
    const int64_t grew = (WorkingSetBytes() - start) / 1048576;
    SelfTest::Check(grew < 300, "hostile: memory grew " + std::to_string(grew) + " MB");
    SelfTest::Line("hostile: " + std::to_string(ProbeCount) + " probes in " + Ms(total) + " ms");
}

void NativeCodecTests::Timings() {
    const Bytes a = Pattern(2048, 2048, true);
    Clock::time_point sw = Clock::now();
    const Bytes big = TextureEncoder::EncodeDds(a, 2048, 2048, DdsFormat::BC7, false, 30);
    const int64_t quick = ElapsedMs(sw);

    sw = Clock::now();
    TextureEncoder::EncodeDds(Pattern(256, 256, true), 256, 256, DdsFormat::BC7, false, 70);
    const int64_t standard = ElapsedMs(sw);
    SelfTest::Line("timing: BC7 encode 2048x2048 quick: " + std::to_string(quick) +
                   " ms (default effort at 256x256: " + std::to_string(standard) +
                   " ms, x64 for 2048x2048)");

    {
        const std::unique_ptr<NativeTexture> t = NativeTexture::Open(TileBc7(big, 2048), ".dds");
        SelfTest::Check(t->Info().Width == 4096 && t->Info().FormatName == "BC7_UNORM",
                        "bc7 4096 fixture");
        t->DecodeRgba8(0, 0);
        sw = Clock::now();
        const DecodedImage d = t->DecodeRgba8(0, 0);
        const int64_t decode = ElapsedMs(sw);
        const Bytes head(a.begin(), a.begin() + 8192);
        const Bytes got(d.Pixels().begin(),
                        d.Pixels().begin() +
                            std::min<ptrdiff_t>(8192, static_cast<ptrdiff_t>(d.Pixels().size())));
        SelfTest::Check(d.Width() == 4096 && Diff(head, got, 15).first < 4,
                        "bc7 4096 decode content");
        SelfTest::Line("timing: DDS BC7 4096x4096 decode to RGBA8: " + std::to_string(decode) +
                       " ms (with hand-over to the program)");
    }

    {
        Bytes c = Pattern(4000, 3000, false);
        Noisy(c);
        sw = Clock::now();
        const Bytes w = NativeWebP::Encode(c, 4000, 3000, 80, false);
        const int64_t encode = ElapsedMs(sw);
        NativeWebP::Decode(w, {0, 0}, true, true);
        sw = Clock::now();
        const DecodedImage v = NativeWebP::Decode(w, {0, 0}, true, true);
        SelfTest::Check(v.Width() == 4000 && v.Height() == 3000, "webp 4000x3000 decode");
        SelfTest::Line("timing: WebP 4000x3000 decode: " + Ms(sw) + " ms (lossy q80 encode " +
                       std::to_string(encode) + " ms, " + std::to_string(w.size() / 1024) + " KB)");
    }

    {
        Bytes e = Pattern(6000, 4000, false);
        Noisy(e);
        sw = Clock::now();
        const Bytes j = NativeJpeg::Encode(e, 6000, 4000, 90, JpegSubsampling::S420, {}, {});
        const int64_t encode = ElapsedMs(sw);
        NativeJpeg::Decode(j, {1920, 1080}, true, true);
        sw = Clock::now();
        const DecodedImage f = NativeJpeg::Decode(j, {1920, 1080}, true, true);
        const int64_t fit = ElapsedMs(sw);
        SelfTest::Check(f.Width() == 1620 && f.Height() == 1080 && f.SourceWidth() == 6000,
                        "jpeg 6000x4000 fit 1920x1080 -> " + std::to_string(f.Width()) + "x" +
                            std::to_string(f.Height()));
        sw = Clock::now();
        NativeJpeg::Decode(j, {0, 0}, true, true);
        const int64_t full = ElapsedMs(sw);
        SelfTest::Line("timing: JPEG 6000x4000 decode scaled to 1920x1080: " + std::to_string(fit) +
                       " ms (full size " + std::to_string(full) + " ms, encode " +
                       std::to_string(encode) + " ms)");
    }
}

}  // namespace lumora
