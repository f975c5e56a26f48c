// JPEG XR through ImageDecoder, decoded by the contained decoder program beside the test: its
// pixels against Debian's JxrDecApp for several pixel formats and every container orientation,
// boxed decodes, the info panel's rows, and a table of damaged files that must each end as one
// sentence, quickly, with this process alive.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "decode/ImageDecoder.h"
#include "imaging/jxr/HelperRun.h"
#include "metadata/MetadataReaders.h"
#include "seeds_modules.h"

#ifdef LUMORA_HAVE_JXR

// A namespace of its own: the engine's tests are compiled in unity batches.
namespace lumora::jxr_formats_test {

using lumora::testing::TempFile;

// A picture with detail in every channel: gradients, a ramp of alpha, odd sizes.
std::vector<uint8_t> Pattern(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 255 / (w - 1));
            p[1] = uint8_t(y * 255 / (h - 1));
            p[2] = uint8_t((x * 7 + y * 13) & 255);
            p[3] = uint8_t(40 + (x + y) * 215 / (w + h - 2));
        }
    return px;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return Le16(b, at) | uint32_t(Le16(b, at + 2)) << 16;
}
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

struct Tag {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // count x the type's size
};

// The file with its container directory rewritten at its end, holding `add` as well (a tag of the
// same number replaces the old one), as a writer of JPEG XR files other than JxrEncApp would.
std::vector<uint8_t> WithTags(std::vector<uint8_t> b, const std::vector<Tag>& add) {
    const uint32_t ifd = Le32(b, 4);
    std::vector<Tag> tags;
    for (uint32_t i = 0, n = Le16(b, ifd); i < n; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        Tag t{Le16(b, e), Le16(b, e + 2), Le32(b, e + 4), {}};
        bool replaced = false;
        for (const Tag& a : add)
            replaced = replaced || a.tag == t.tag;
        if (replaced) continue;
        t.value.assign(b.begin() + long(e + 8), b.begin() + long(e + 12));  // kept as stored
        tags.push_back(t);
    }
    for (const Tag& a : add)
        tags.push_back(a);
    std::sort(tags.begin(), tags.end(), [](const Tag& x, const Tag& y) { return x.tag < y.tag; });
    if (b.size() & 1) b.push_back(0);
    const size_t at = b.size();
    b.resize(at + 2 + 12 * tags.size() + 4, 0);
    Put16(b, at, uint32_t(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        const size_t e = at + 2 + 12 * i;
        Put16(b, e, tags[i].tag);
        Put16(b, e + 2, tags[i].type);
        Put32(b, e + 4, tags[i].count);
        if (tags[i].value.size() <= 4) {
            std::copy(tags[i].value.begin(), tags[i].value.end(), b.begin() + long(e + 8));
        } else {
            Put32(b, e + 8, uint32_t(b.size()));
            b.insert(b.end(), tags[i].value.begin(), tags[i].value.end());
        }
    }
    Put32(b, 4, uint32_t(at));
    return b;
}

Tag Text(uint16_t tag, const char* s) {
    std::vector<uint8_t> v(s, s + std::strlen(s) + 1);
    return {tag, 2, uint32_t(v.size()), v};
}

std::vector<uint8_t> Rgba(const DecodedImage& img) {
    return std::vector<uint8_t>(img.Pixels().data(), img.Pixels().data() + img.Pixels().size());
}

struct Format {
    const char* name;
    fuzz::JxrSpec spec;
    bool alpha;
};

TEST(JxrFormats, PixelsMatchTheReferenceDecoder) {
    const Format formats[] = {{"rgb-lossless", {}, false},
                              {"rgb-lossy", {false, false, 0.7f}, false},
                              {"alpha", {true}, true},
                              {"alpha-lossy", {true, false, 0.8f}, true},
                              {"grey", {false, true}, false}};
    constexpr uint32_t w = 83, h = 61;
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const std::vector<uint8_t> jxr = fuzz::EncodeJxr(Pattern(w, h), w, h, f.spec);
        uint32_t rw = 0, rh = 0;
        const std::vector<uint8_t> want = fuzz::ReferenceJxr(jxr, rw, rh);
        TempFile file(std::string(f.name) + ".jxr", jxr);
        const DecodedImage img = ImageDecoder::Decode(file.path, {});
        EXPECT_EQ(img.Info().Format, "JPEG XR");
        EXPECT_EQ(img.Info().HasAlpha, f.alpha);
        ASSERT_EQ(img.Width(), int32_t(rw));
        ASSERT_EQ(img.Height(), int32_t(rh));
        EXPECT_EQ(Rgba(img), want);
    }
}

// A picture turned as the container's transformation states: rotated 90 degrees clockwise first
// (4), then flipped left to right (2) and top to bottom (1).
std::vector<uint8_t> Transformed(const std::vector<uint8_t>& px, uint32_t& w, uint32_t& h,
                                 uint32_t t) {
    const uint32_t ow = t & 4 ? h : w, oh = t & 4 ? w : h;
    std::vector<uint8_t> out(px.size());
    for (uint32_t y = 0; y < oh; ++y)
        for (uint32_t x = 0; x < ow; ++x) {
            const uint32_t fx = t & 2 ? ow - 1 - x : x, fy = t & 1 ? oh - 1 - y : y;
            const uint32_t sx = t & 4 ? fy : fx, sy = t & 4 ? h - 1 - fx : fy;
            std::memcpy(&out[(size_t(y) * ow + x) * 4], &px[(size_t(sy) * w + sx) * 4], 4);
        }
    w = ow;
    h = oh;
    return out;
}

// Decodes on several threads at once, each of its own picture, as thumbnail workers run them:
// every one gets its own pixels (the helpers' memory files are kept and handed on between them).
TEST(JxrFormats, ConcurrentDecodesKeepTheirOwnPixels) {
    constexpr int kThreads = 4, kRounds = 3;
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::vector<uint8_t>> want;
    for (int i = 0; i < kThreads; ++i) {
        const uint32_t w = 40 + 8 * uint32_t(i), h = 30;
        const std::vector<uint8_t> jxr = fuzz::EncodeJxr(Pattern(w, h), w, h, {});
        uint32_t rw = 0, rh = 0;
        want.push_back(fuzz::ReferenceJxr(jxr, rw, rh));
        files.push_back(std::make_unique<TempFile>("thread" + std::to_string(i) + ".jxr", jxr));
    }
    std::vector<int> matches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r)
                matches[size_t(i)] +=
                    Rgba(ImageDecoder::Decode(files[size_t(i)]->path, {})) == want[size_t(i)];
        });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(matches[size_t(i)], kRounds) << i;
}

// The container's transformation tag (0xBC02) turns the picture, for all eight values. Debian's
// JxrDecApp applies the flips (-O 1 to 3) but refuses the rotations, so the test turns its
// stored-orientation output itself, and holds that to JxrDecApp's where it can.
TEST(JxrFormats, EveryContainerOrientationIsApplied) {
    constexpr uint32_t w = 40, h = 24;
    const std::vector<uint8_t> plain = fuzz::EncodeJxr(Pattern(w, h), w, h, {});
    uint32_t sw = 0, sh = 0;
    const std::vector<uint8_t> stored = fuzz::ReferenceJxr(plain, sw, sh);
    for (uint32_t t = 0; t < 8; ++t) {
        SCOPED_TRACE(t);
        uint32_t tw = sw, th = sh;
        const std::vector<uint8_t> want = Transformed(stored, tw, th, t);
        if (t >= 1 && t <= 3) {
            uint32_t rw = 0, rh = 0;
            EXPECT_EQ(fuzz::ReferenceJxr(plain, rw, rh, int(t)), want);
        }
        TempFile file("turned.jxr", WithTags(plain, {{0xBC02, 1, 1, {uint8_t(t), 0, 0, 0}}}));
        const DecodedImage img = ImageDecoder::Decode(file.path, {});
        ASSERT_EQ(img.Width(), int32_t(tw));
        ASSERT_EQ(img.Height(), int32_t(th));
        EXPECT_EQ(Rgba(img), want);
        EXPECT_EQ(img.Info().Orientation == 1, t == 0);
    }
}

TEST(JxrFormats, BoxedDecodeIsReducedAndUpright) {
    constexpr uint32_t w = 64, h = 48;
    const std::vector<uint8_t> jxr =
        WithTags(fuzz::EncodeJxr(fuzz::Quadrants(w, h), w, h, {}), {{0xBC02, 1, 1, {4, 0, 0, 0}}});
    TempFile file("boxed.jxr", jxr);
    const DecodedImage img = ImageDecoder::Decode(file.path, {24, 32});
    EXPECT_EQ(img.Width(), 24);
    EXPECT_EQ(img.Height(), 32);
    EXPECT_EQ(img.SourceWidth(), 48);
    EXPECT_EQ(img.SourceHeight(), 64);
    EXPECT_TRUE(img.IsReduced());
    // Turned clockwise: the blue bottom-left quadrant is now at the top left.
    const uint8_t* p = img.Pixels().data();
    EXPECT_LT(p[0], 40);
    EXPECT_GT(p[2], 200);
}

// The pixels come as 8 bits per channel; the info panel shows what the file stores.
TEST(JxrFormats, InfoPanelShowsTheStoredBits) {
    const struct {
        const char* name;
        fuzz::JxrSpec spec;
        int32_t bits;
    } cases[] = {
        {"24bppRGB", {}, 8},
        {"48bppRGB", {false, false, 1.0f, 16}, 16},
        {"64bppRGBA", {true, false, 1.0f, 16}, 16},
        {"float", {false, false, 1.0f, 32}, 32},
    };
    constexpr uint32_t w = 32, h = 24;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("deep.jxr", fuzz::EncodeJxr(Pattern(w, h), w, h, c.spec));
        const DecodedImage img = ImageDecoder::Decode(file.path, {});
        EXPECT_EQ(img.Width(), int32_t(w));
        EXPECT_EQ(img.Info().BitsPerChannel, c.bits);
        EXPECT_EQ(img.Info().HasAlpha, c.spec.alpha);
    }
}

TEST(JxrFormats, InfoPanelShowsTheFilesTags) {
    constexpr uint32_t w = 32, h = 24;
    const std::vector<uint8_t> jxr = WithTags(fuzz::EncodeJxr(fuzz::Quadrants(w, h), w, h, {}),
                                              {Text(0x010F, "Lumora"), Text(0x0110, "XR One")});
    TempFile file("tags.jxr", jxr);
    const ImageMetadata m = ImageMetadata::Read(file.path);
    const std::vector<MetadataRow> want = {{"Camera make", "Lumora"}, {"Camera model", "XR One"}};
    EXPECT_EQ(m.Camera, want);
    TempFile plain("plain.jxr", fuzz::EncodeJxr(fuzz::Quadrants(w, h), w, h, {}));
    EXPECT_TRUE(ImageMetadata::Read(plain.path).Camera.empty());
}

// Damaged files: each is one sentence, well inside the helper's deadline, and this process
// lives on (a crash of jxrlib here would end the test program).
TEST(JxrFormats, DamagedFilesEndAsOneSentence) {
    constexpr uint32_t w = 96, h = 64;
    const std::vector<uint8_t> good = fuzz::EncodeJxr(Pattern(w, h), w, h, {false, false, 0.8f});
    const size_t image = [&] {  // the codestream: "WMPHOTO" and its header
        const char sig[] = "WMPHOTO";
        return size_t(std::search(good.begin(), good.end(), sig, sig + 7) - good.begin());
    }();
    ASSERT_LT(image + 16, good.size());
    auto edit = [&](auto change) {
        std::vector<uint8_t> b = good;
        change(b);
        return b;
    };
    const std::string damaged = "The image is damaged or incomplete and cannot be decoded.";
    const std::string large = "This image is too large to open.";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string sentence;
    };
    const Case cases[] = {
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20), damaged},
        {"cut in the codestream header",
         std::vector<uint8_t>(good.begin(), good.begin() + long(image + 10)), damaged},
        {"cut in the coded picture",
         std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() * 2 / 3)), damaged},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), damaged},
        {"directory offset past the end", edit([](auto& b) { Put32(b, 4, 0x7FFFFFF0); }), damaged},
        {"empty directory", edit([](auto& b) { Put16(b, Le32(b, 4), 0); }), damaged},
        {"codestream signature flipped", edit([&](auto& b) { b[image] ^= 0xFF; }), damaged},
        {"huge header in a small file",  // 16000 x 16000 claimed: a flat picture can't be that
                                         // small
         edit([&](auto& b) { Put16(b, image + 12, 0x7F3E), Put16(b, image + 14, 0x7F3E); }),
         damaged},
        {"sides beyond the limit",
         edit([&](auto& b) { Put16(b, image + 12, 0xFFFF), Put16(b, image + 14, 0xFFFF); }), large},
        {"garbage behind the signature", edit([&](auto& b) {
             for (size_t i = 8; i < b.size(); ++i)
                 b[i] = uint8_t(i * 2654435761u >> 13);
         }),
         damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file("damaged.jxr", c.bytes);
        const auto start = std::chrono::steady_clock::now();
        const auto [message, code] = testing::Failure([&] {
            ImageDecoder::Decode(file.path, {1920, 1080});
        });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(message.rfind(c.sentence, 0), 0u) << message;
        EXPECT_LT(took, std::chrono::seconds(10));
    }
    // Bytes flipped anywhere: a picture or a sentence, never this process's end. JPEG XR has no
    // checksums, so most such files still decode.
    // (Past the four bytes that make it a JPEG XR file at all.)
    for (size_t at = 4; at < good.size(); at += good.size() / 97 + 1) {
        SCOPED_TRACE(at);
        TempFile file("flipped.jxr", edit([&](auto& b) { b[at] ^= 0x5A; }));
        const auto [message, code] = testing::Failure([&] { ImageDecoder::Decode(file.path, {}); });
        if (!message.empty())
            EXPECT_TRUE(message.rfind(damaged, 0) == 0 || message.rfind(large, 0) == 0) << message;
    }
}

// A decoder program that leaves a process behind, holding its memory file and cutting it short
// while the picture is read: each run is refused as damaged, and this process lives on. One
// that has left the program's group is stopped by the file's seal instead: a sentence or the
// stand-in's picture, never this process's end. The real program's decodes then go on.
TEST(JxrFormats, ProgramThatLeavesAProcessCuttingItsOutputIsRefused) {
    const std::string damaged = "The image is damaged or incomplete and cannot be decoded.";
    // A JPEG XR file's first bytes, then the stand-in's mode: it reads nothing else.
    auto standIn = [](uint8_t mode) {
        std::vector<uint8_t> bytes = {'I', 'I', 0xBC, 0x01, mode};
        bytes.resize(64, 0);
        return bytes;
    };
    TempFile inGroup("stand-in.jxr", standIn(0)), escaped("escaped.jxr", standIn(1));
    imaging::jxr::HelperPathOverride() = LUMORA_TRUNCATING_JXR_HELPER;
    int refused = 0, sealedOff = 0;
    for (int run = 0; run < 20; ++run) {
        const auto [message, code] =
            testing::Failure([&] { ImageDecoder::Decode(inGroup.path, {}); });
        refused += message.rfind(damaged, 0) == 0;
        std::string escapedMessage;
        try {
            sealedOff += ImageDecoder::Decode(escaped.path, {}).Width() == 1024;
        } catch (const ImageDecodeException& e) {
            escapedMessage = e.what();
            sealedOff += escapedMessage.rfind(damaged, 0) == 0;
        }
        EXPECT_TRUE(escapedMessage.empty() || escapedMessage.rfind(damaged, 0) == 0)
            << escapedMessage;
    }
    imaging::jxr::HelperPathOverride().clear();
    EXPECT_EQ(refused, 20);
    EXPECT_EQ(sealedOff, 20);

    constexpr uint32_t w = 48, h = 40;
    const std::vector<uint8_t> jxr = fuzz::EncodeJxr(Pattern(w, h), w, h, {});
    uint32_t rw = 0, rh = 0;
    const std::vector<uint8_t> want = fuzz::ReferenceJxr(jxr, rw, rh);
    TempFile real("real.jxr", jxr);
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(Rgba(ImageDecoder::Decode(real.path, {})), want) << run;
}

// A JPEG XR file's first bytes, then a stand-in's mode, then what else it reads.
std::vector<uint8_t> StandInFile(uint8_t mode, const std::string& tail = {}) {
    std::vector<uint8_t> bytes = {'I', 'I', 0xBC, 0x01, mode, 0, 0, 0};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    bytes.resize(std::max<size_t>(bytes.size() + 1, 64), 0);
    return bytes;
}

// A program that closes its pipes and then stays, deaf to the usual requests to end: the run
// still ends with the damaged sentence (the deadline covers the wait for its end), and the
// program does not outlive it.
TEST(JxrFormats, ProgramThatClosesItsPipesAndStaysEndsWithinItsDeadline) {
    const std::string pidFile = ::lumora::test::TempPath(
        "lumora-engine-test-" + std::to_string(::getpid()) + "-lingering.pid");
    TempFile file("lingering.jxr", StandInFile(2, pidFile));
    imaging::jxr::HelperPathOverride() = LUMORA_LINGERING_JXR_HELPER;
    const auto [message, code] = testing::Failure([&] { ImageDecoder::Decode(file.path, {}); });
    imaging::jxr::HelperPathOverride().clear();
    EXPECT_EQ(message.rfind("The image is damaged or incomplete and cannot be decoded.", 0), 0u)
        << message;
    pid_t pid = 0;
    if (FILE* f = std::fopen(pidFile.c_str(), "r")) {
        if (std::fscanf(f, "%d", &pid) != 1) pid = 0;
        std::fclose(f);
    }
    std::remove(pidFile.c_str());
    ASSERT_GT(pid, 0);
    // Killed and reaped before the decode returned: the id names no process of ours now.
    EXPECT_FALSE(::kill(pid, 0) == 0 && ::getpgid(pid) == pid);
}

// The memory file rewritten from outside the program's group once the program has ended, by a
// process the program handed it to. An output the program did not seal is refused; a sealed one
// cannot be rewritten, so its picture is exactly what the program wrote: never the stranger's.
TEST(JxrFormats, MemoryFileRewrittenFromOutsideTheGroupNeverShows) {
    const std::string damaged = "The image is damaged or incomplete and cannot be decoded.";
    TempFile unsealed("unsealed.jxr", StandInFile(3)), sealed("sealed.jxr", StandInFile(4));
    imaging::jxr::HelperPathOverride() = LUMORA_LINGERING_JXR_HELPER;
    int refused = 0, exact = 0;
    for (int run = 0; run < 10; ++run) {
        const auto [message, code] =
            testing::Failure([&] { ImageDecoder::Decode(unsealed.path, {}); });
        refused += message.rfind(damaged, 0) == 0;
        try {
            const std::vector<uint8_t> px = Rgba(ImageDecoder::Decode(sealed.path, {}));
            bool grey80 = px.size() == 256u * 128 * 4;
            for (size_t i = 0; grey80 && i < px.size(); i += 4)
                grey80 = px[i] == 0x80 && px[i + 1] == 0x80 && px[i + 2] == 0x80;
            exact += grey80;
        } catch (const ImageDecodeException& e) {
            ADD_FAILURE() << e.what();
        }
    }
    imaging::jxr::HelperPathOverride().clear();
    EXPECT_EQ(refused, 10);
    EXPECT_EQ(exact, 10);
}

}  // namespace lumora::jxr_formats_test

#endif  // LUMORA_HAVE_JXR
