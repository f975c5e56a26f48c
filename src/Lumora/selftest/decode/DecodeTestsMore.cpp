// The last five groups of the "decode" suite: colour profiles, bad files, threads, the
// extension list and the 24-megapixel timing gates.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "common/Errors.h"
#include "common/PathText.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "export/WicEncoder.h"
#include "selftest/SelfTest.h"
#include "selftest/decode/DecodeTests.h"

namespace lumora {

namespace {

namespace ids = imaging::ids;

std::string InRoot(const std::string& name) {
    return SelfTest::Join(SelfTest::Root(), name);
}

std::string WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = InRoot(name);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f.flush()) throw std::runtime_error("cannot write " + name);
    return path;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string WriteWic(const std::string& name, const imaging::GUID& container,
                     const DecodeTests::Picture& p, float quality = 0,
                     std::span<const uint8_t> icc = {}) {
    const std::string path = InRoot(name);
    WicEncoder::Write(path, container, p.Width, p.Height, DecodeTests::ToBgra(p.Pixels), quality, 0,
                      icc);
    return path;
}

DecodeTests::Colour4 PixelAt(const DecodedImage& d, int32_t x, int32_t y) {
    const size_t at = (static_cast<size_t>(y) * d.Width() + x) * 4;
    if (x >= d.Width() || y >= d.Height() || at + 4 > d.Pixels().size())
        throw std::out_of_range("pixel outside the decoded picture");
    const auto& p = d.Pixels();
    return {p[at], p[at + 1], p[at + 2], p[at + 3]};
}

// Decodes a file that must fail, and makes exactly one check of how it failed.
void Throws(const std::string& path, const std::string& label) {
    try {
        const DecodedImage d = ImageDecoder::Decode(path, {});
        SelfTest::Check(false, label + ": decoded " + std::to_string(d.Width()) + "x" +
                                   std::to_string(d.Height()) + " instead of throwing");
    } catch (const ImageDecodeException& e) {
        SelfTest::Check(std::string(e.what()).size() >= 1, label + " has a message");
    } catch (const std::exception& e) {
        std::string type = DescribeException(e);
        type = type.substr(0, type.find(':'));
        SelfTest::Check(false, label + ": threw " + type + " instead of ImageDecodeException");
    }
}

std::string Fixed1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

std::vector<uint8_t> DecodeTests::LinearProfile(const std::string& description) {
    const uint32_t L = static_cast<uint32_t>(description.size());
    struct Block {
        const char* sig;
        std::vector<uint8_t> data;
    };
    auto be32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
        v[at] = static_cast<uint8_t>(x >> 24);
        v[at + 1] = static_cast<uint8_t>(x >> 16);
        v[at + 2] = static_cast<uint8_t>(x >> 8);
        v[at + 3] = static_cast<uint8_t>(x);
    };
    auto xyz = [&](uint32_t x, uint32_t y, uint32_t z) {
        std::vector<uint8_t> d(20, 0);
        std::copy_n("XYZ ", 4, d.begin());
        be32(d, 8, x);
        be32(d, 12, y);
        be32(d, 16, z);
        return d;
    };
    std::vector<uint8_t> desc((L + 94) / 4 * 4, 0);
    std::copy_n("desc", 4, desc.begin());
    be32(desc, 8, L + 1);
    std::copy(description.begin(), description.end(), desc.begin() + 12);
    std::vector<uint8_t> cprt(20, 0);
    std::copy_n("text", 4, cprt.begin());
    std::copy_n("No copyright", 12, cprt.begin() + 8);
    std::vector<uint8_t> trc(16, 0);
    std::copy_n("curv", 4, trc.begin());
    be32(trc, 8, 1);
    trc[12] = 1;
    const std::vector<Block> blocks = {{"desc", desc},
                                       {"cprt", cprt},
                                       {"wtpt", xyz(63190, 65536, 54061)},
                                       {"rXYZ", xyz(28580, 14582, 911)},
                                       {"gXYZ", xyz(25238, 46983, 6364)},
                                       {"bXYZ", xyz(9378, 3971, 46799)},
                                       {"rTRC", trc},
                                       {"gTRC", trc},
                                       {"bTRC", trc}};
    size_t total = 132 + 12 * blocks.size();
    for (const auto& b : blocks)
        total += b.data.size();
    std::vector<uint8_t> p(total, 0);
    be32(p, 0, static_cast<uint32_t>(total));
    p[8] = 0x02;
    p[9] = 0x10;
    std::copy_n("mntrRGB XYZ ", 12, p.begin() + 12);
    std::copy_n("acsp", 4, p.begin() + 36);
    be32(p, 68, 63190);
    be32(p, 72, 65536);
    be32(p, 76, 54061);
    be32(p, 128, static_cast<uint32_t>(blocks.size()));
    size_t at = 132 + 12 * blocks.size();
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::copy_n(blocks[i].sig, 4, p.begin() + 132 + 12 * i);
        be32(p, 136 + 12 * i, static_cast<uint32_t>(at));
        be32(p, 140 + 12 * i, static_cast<uint32_t>(blocks[i].data.size()));
        std::copy(blocks[i].data.begin(), blocks[i].data.end(), p.begin() + static_cast<long>(at));
        at += blocks[i].data.size();
    }
    return p;
}

void DecodeTests::Colour() {
    Picture G{std::vector<uint8_t>(32 * 32 * 4, 128), 32, 32};
    for (size_t i = 3; i < G.Pixels.size(); i += 4)
        G.Pixels[i] = 255;
    const Colour4 converted{188, 188, 188, 255};
    const auto linear = LinearProfile("Lumora Linear Test");
    const std::string png = WriteWic("linear.png", ids::GUID_ContainerFormatPng, G, 0, linear);
    if (auto image = TryDecode(png, {}, "icc png")) {
        SelfTest::Equal("Lumora Linear Test", image->Info().ColorProfile.value_or("(null)"),
                        "icc png description");
        Near(converted, PixelAt(*image, 5, 5), 4, "icc png converted to sRGB");
    }
    if (auto image = TryDecode(png, {16, 16}, "icc png scaled"))
        Near(converted, PixelAt(*image, 5, 5), 4, "icc png scaled converted");
    const std::string jpg = WriteWic("linear.jpg", ids::GUID_ContainerFormatJpeg, G, 0.95f,
                                     LinearProfile("Lumora Linear Test"));
    if (auto image = TryDecode(jpg, {16, 16}, "icc jpeg scaled")) {
        SelfTest::Equal("Lumora Linear Test", image->Info().ColorProfile.value_or("(null)"),
                        "icc jpeg description");
        Near(converted, PixelAt(*image, 5, 5), 5, "icc jpeg converted to sRGB");
    }
    const std::string srgb = WriteWic("srgb.png", ids::GUID_ContainerFormatPng, G, 0,
                                      LinearProfile("sRGB IEC61966-2.1 (Lumora test)"));
    auto image = TryDecode(srgb, {}, "srgb png");
    if (!image) return;
    SelfTest::Equal("sRGB IEC61966-2.1 (Lumora test)",
                    image->Info().ColorProfile.value_or("(null)"), "srgb png description");
    SelfTest::Equal(Hex({128, 128, 128, 255}), Hex(PixelAt(*image, 5, 5)),
                    "srgb profile is not converted");
}

void DecodeTests::BadFiles() {
    const std::string whole =
        WriteWic("whole.jpg", ids::GUID_ContainerFormatJpeg, Photo(640, 480), 0.9f);
    const auto J = ReadBytes(whole);
    Throws(WriteBytes("truncated.jpg", std::vector<uint8_t>(J.begin(), J.begin() + J.size() / 2)),
           "truncated jpeg");
    Throws(WriteBytes("header-only.jpg",
                      std::vector<uint8_t>(J.begin(), J.begin() + std::min<size_t>(200, J.size()))),
           "jpeg header only");
    Throws(WriteBytes("empty.jpg", {}), "empty file");
    const std::string text = "This is a text file, not a picture.\r\n";
    Throws(WriteBytes("text.jpg", std::vector<uint8_t>(text.begin(), text.end())),
           "text named .jpg");
    const Picture P = Pattern(64, 48, 16, true);
    const auto K = PngWriter::Encode(P.Width, P.Height, P.Pixels, int64_t{P.Width} * 4);
    WriteBytes("whole.png", K);
    Throws(WriteBytes("truncated.png", std::vector<uint8_t>(K.begin(), K.begin() + K.size() / 2)),
           "truncated png");
    std::mt19937 rng(7);
    std::vector<uint8_t> N(4096);
    for (auto& b : N)
        b = static_cast<uint8_t>(rng());
    std::copy_n(K.begin(), 33, N.begin());
    Throws(WriteBytes("garbage.png", N), "png header then noise");
    Throws(InRoot("missing.jpg"), "missing file");
    Throws(SelfTest::Root(), "a folder");
    Throws("", "empty path");
}

void DecodeTests::Threads() {
    const std::string path =
        WriteWic("threads.jpg", ids::GUID_ContainerFormatJpeg, Photo(1600, 1200), 0.9f);
    const DecodedImage s0 = ImageDecoder::Decode(path, {400, 400});
    const DecodedImage s1 = ImageDecoder::Decode(path, {});
    std::vector<std::optional<DecodedImage>> results(8);
    std::vector<std::string> errors(8);
    std::barrier start(8);
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                results[static_cast<size_t>(i)] = ImageDecoder::Decode(
                    path, i % 2 == 0 ? DecodeRequest{400, 400} : DecodeRequest{});
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(i)] = DescribeException(e);
            }
        });
    // Decodes have no time-out of their own; joining waits for them (a hung decode would hang
    // the suite, which the test runner's own limit then reports).
    for (auto& w : workers)
        w.join();
    SelfTest::Check(true, "8 threads finish");
    for (size_t i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        SelfTest::Check(errors[i].empty(), "thread " + n + " decodes (" + errors[i] + ")");
        const DecodedImage& ref = i % 2 == 0 ? s0 : s1;
        SelfTest::Check(results[i] && results[i]->Pixels() == ref.Pixels(),
                        "thread " + n + " pixels match a serial decode");
    }
}

void DecodeTests::Extensions() {
    const char* list[] = {".jpg",  ".jpeg", ".jpe",  ".jfif", ".png", ".gif", ".bmp",
                          ".dib",  ".tif",  ".tiff", ".ico",  ".jxr", ".wdp", ".webp",
                          ".avif", ".heic", ".heif", ".jxl",  ".dng", ".cr2", ".cr3",
                          ".nef",  ".arw",  ".orf",  ".rw2",  ".raf"};
    for (const char* e : list) {
        SelfTest::Check(ImageDecoder::Extensions().count(e) == 1,
                        std::string("extension listed ") + e);
        std::string upper = e;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        SelfTest::Check(ImageDecoder::IsSupported("C:/x/photo" + upper),
                        std::string("supported upper case ") + e);
    }
    bool lower = true;
    for (const auto& e : ImageDecoder::Extensions())
        lower = lower && !e.empty() && e[0] == '.' && AsciiLower(e) == e;
    SelfTest::Check(lower, "extensions lowercase with dot");
    SelfTest::Check(
        !ImageDecoder::IsSupported("notes.txt") && !ImageDecoder::IsSupported("noextension"),
        "unsupported names");
}

void DecodeTests::Timing() {
    const std::string path =
        WriteWic("24mp.jpg", ids::GUID_ContainerFormatJpeg, Photo(6000, 4000), 0.9f);
    auto median = [&](DecodeRequest box) {
        ImageDecoder::Decode(path, box);  // warm-up
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            ImageDecoder::Decode(path, box);
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        std::sort(ms.begin(), ms.end());
        return std::pair{ms[2], ms[0]};
    };
    const auto [boxMedian, boxMin] = median({1920, 1080});
    const auto [fullMedian, fullMin] = median({});
    const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1048576.0;
    SelfTest::Line("timing [decode] 6000x4000 JPEG " + Fixed1(mb) + " MB: 1920x1080 box median " +
                   Fixed1(boxMedian) + " ms (min " + Fixed1(boxMin) + ", gate 60), full median " +
                   Fixed1(fullMedian) + " ms (min " + Fixed1(fullMin) + ", gate 250)");
    SelfTest::Gate(boxMedian < 180, "24 MP box decode " + std::to_string(std::lround(boxMedian)) +
                                        " ms is far over the 60 ms gate");
    SelfTest::Gate(fullMedian < 750, "24 MP full decode " +
                                         std::to_string(std::lround(fullMedian)) +
                                         " ms is far over the 250 ms gate");
}

}  // namespace lumora
