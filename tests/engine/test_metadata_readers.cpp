// EXIF rows, orientation reset, PNG text chunks, ICC descriptions and the info panel's rows,
// on blocks and files built here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "metadata/MetadataReaders.h"
#include "support/TempPath.h"

using namespace lumora;

namespace {

// A TIFF block builder: IFDs of entries; values longer than 4 bytes go to a data area.
class Tiff {
public:
    explicit Tiff(bool little) : little_(little) {}
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;  // already in the block's byte order
    };
    std::vector<uint8_t> U16(uint16_t v) const {
        return little_ ? std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)}
                       : std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)};
    }
    std::vector<uint8_t> U32(uint32_t v) const {
        auto a = U16(static_cast<uint16_t>(little_ ? v : v >> 16));
        auto b = U16(static_cast<uint16_t>(little_ ? v >> 16 : v));
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::vector<uint8_t> Rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> rs) const {
        std::vector<uint8_t> v;
        for (auto [n, d] : rs) {
            auto a = U32(n), b = U32(d);
            v.insert(v.end(), a.begin(), a.end());
            v.insert(v.end(), b.begin(), b.end());
        }
        return v;
    }
    static Entry Text(uint16_t tag, const std::string& s) {
        std::vector<uint8_t> v(s.begin(), s.end());
        v.push_back(0);
        return {tag, 2, static_cast<uint32_t>(v.size()), v};
    }
    // Builds IFD0 (+ EXIF and GPS IFDs when given, linked from IFD0).
    std::vector<uint8_t> Build(std::vector<Entry> ifd0, const std::vector<Entry>& exif = {},
                               const std::vector<Entry>& gps = {}) const {
        // Layout: header 8, IFD0, EXIF IFD, GPS IFD, data area.
        auto ifdSize = [](size_t n) { return 2 + 12 * n + 4; };
        if (!exif.empty()) ifd0.push_back({34665, 4, 1, {}});
        if (!gps.empty()) ifd0.push_back({34853, 4, 1, {}});
        const size_t o0 = 8, o1 = o0 + ifdSize(ifd0.size()), o2 = o1 + ifdSize(exif.size());
        size_t data = o2 + ifdSize(gps.size());
        std::vector<uint8_t> out =
            little_ ? std::vector<uint8_t>{'I', 'I', 42, 0} : std::vector<uint8_t>{'M', 'M', 0, 42};
        auto put = [&out](const std::vector<uint8_t>& v) {
            out.insert(out.end(), v.begin(), v.end());
        };
        put(U32(8));
        std::vector<uint8_t> area;
        auto writeIfd = [&](std::vector<Entry> es) {
            put(U16(static_cast<uint16_t>(es.size())));
            for (auto& e : es) {
                if (e.tag == 34665) e.value = U32(static_cast<uint32_t>(o1));
                if (e.tag == 34853) e.value = U32(static_cast<uint32_t>(o2));
                put(U16(e.tag));
                put(U16(e.type));
                put(U32(e.count));
                if (e.value.size() <= 4) {
                    auto v = e.value;
                    v.resize(4, 0);
                    put(v);
                } else {
                    put(U32(static_cast<uint32_t>(data + area.size())));
                    area.insert(area.end(), e.value.begin(), e.value.end());
                }
            }
            put(U32(0));
        };
        writeIfd(ifd0);
        writeIfd(exif);
        writeIfd(gps);
        put(area);
        return out;
    }

private:
    bool little_;
};

std::vector<uint8_t> JpegWith(const std::vector<std::vector<uint8_t>>& app1s) {
    std::vector<uint8_t> v = {0xFF, 0xD8};
    for (const auto& payload : app1s) {
        const size_t len = payload.size() + 2;
        v.insert(v.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)});
        v.insert(v.end(), payload.begin(), payload.end());
    }
    v.insert(v.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
    return v;
}

std::vector<uint8_t> ExifPayload(const std::vector<uint8_t>& tiff) {
    std::vector<uint8_t> v = {'E', 'x', 'i', 'f', 0, 0};
    v.insert(v.end(), tiff.begin(), tiff.end());
    return v;
}

}  // namespace

TEST(ExifReader, CameraRowsInOrder) {
    for (bool little : {true, false}) {
        Tiff t(little);
        auto block = t.Build({Tiff::Text(271, "Canon"), Tiff::Text(272, "EOS R5  ")},
                             {{33434, 5, 1, t.Rationals({{1, 250}})},
                              {33437, 5, 1, t.Rationals({{28, 10}})},
                              {34855, 3, 1, t.U16(200)},
                              {37380, 10, 1, t.Rationals({{uint32_t(-2), 3}})},
                              {37386, 5, 1, t.Rationals({{35, 1}})},
                              {42036, 2, 4, {'R', 'F', 0xC3, 0}}},
                             {{1, 2, 2, {'N', 0}},
                              {2, 5, 3, t.Rationals({{48, 1}, {51, 1}, {3024, 100}})},
                              {4, 5, 3, t.Rationals({{2, 1}, {17, 1}, {402, 10}})}});
        std::vector<MetadataRow> expected = {
            {"Camera make", "Canon"},
            {"Camera model", "EOS R5"},
            {"Exposure", "1/250 s"},
            {"Aperture", "f/2.8"},
            {"ISO", "200"},
            {"Exposure bias", "-0.7 EV"},
            {"Focal length", "35 mm"},
            {"Lens", "RF?"},
            {"GPS", "48.8584 N, 2.2945 E"},
        };
        EXPECT_EQ(expected, ExifReader::Parse(block)) << little;
    }
}

TEST(ExifReader, ValueFormsAndDamagedBlocks) {
    Tiff t(true);
    const struct {
        std::vector<uint8_t> exposure;
        const char* expected;
    } cases[] = {{t.Rationals({{5, 2}}), "2.5 s"},
                 {t.Rationals({{0, 1}}), nullptr},
                 {t.Rationals({{1, 0}}), nullptr},
                 {t.Rationals({{1, 3}}), "1/3 s"}};
    for (const auto& c : cases) {
        auto rows = ExifReader::Parse(t.Build({}, {{33434, 5, 1, c.exposure}}));
        if (c.expected) {
            ASSERT_EQ(1u, rows.size());
            EXPECT_EQ(c.expected, rows[0].second);
        } else {
            EXPECT_TRUE(rows.empty());
        }
    }
    auto bias0 = ExifReader::Parse(t.Build({}, {{37380, 10, 1, t.Rationals({{0, 1}})}}));
    ASSERT_EQ(1u, bias0.size());
    EXPECT_EQ("+0 EV", bias0[0].second);

    // Hostile offsets: no rows, no error.
    auto block = t.Build({Tiff::Text(271, "Canon")});
    std::vector<uint8_t> bad = block;
    bad[4] = 0xF0, bad[5] = 0xFF, bad[6] = 0xFF, bad[7] = 0x7F;
    EXPECT_TRUE(ExifReader::Parse(bad).empty());
    EXPECT_TRUE(ExifReader::Parse(std::vector<uint8_t>(64, 0x5A)).empty());
    for (size_t cut = 0; cut < block.size(); ++cut)
        ExifReader::Parse(std::span<const uint8_t>(block.data(), cut));  // never throws
}

TEST(ExifReader, FindInJpegStepsOverOtherApp1) {
    Tiff t(false);
    auto tiff = t.Build({Tiff::Text(271, "Nikon")});
    std::string xmp = "http://ns.adobe.com/xap/1.0/";
    std::vector<uint8_t> xmpPayload(xmp.begin(), xmp.end());
    auto jpeg = JpegWith({xmpPayload, ExifPayload(tiff)});
    auto found = ExifReader::FindInJpeg(jpeg);
    EXPECT_EQ(tiff, std::vector<uint8_t>(found.begin(), found.end()));
    EXPECT_TRUE(ExifReader::FindInJpeg(JpegWith({xmpPayload})).empty());
    EXPECT_TRUE(ExifReader::FindInJpeg(std::vector<uint8_t>{0xFF, 0xD8, 0xFF}).empty());
}

TEST(ExifReader, OrientationReset) {
    for (bool little : {true, false}) {
        Tiff t(little);
        auto block = t.Build({{274, 3, 1, t.U16(6)}, Tiff::Text(271, "X")});
        const auto original = block;
        auto reset = ExifReader::WithOrientationReset(block);
        EXPECT_EQ(original, block);  // input untouched
        ASSERT_EQ(block.size(), reset.size());
        const size_t at = 8 + 2 + 8;  // first entry's value
        EXPECT_EQ(little ? 1 : 0, reset[at]);
        EXPECT_EQ(little ? 0 : 1, reset[at + 1]);
    }
    std::vector<uint8_t> tiny = {'I', 'I', 42};
    EXPECT_EQ(tiny, ExifReader::WithOrientationReset(tiny));
}

namespace {

std::vector<uint8_t> Chunk(const std::string& type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> v = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16),
                              uint8_t(data.size() >> 8), uint8_t(data.size())};
    v.insert(v.end(), type.begin(), type.end());
    v.insert(v.end(), data.begin(), data.end());
    v.insert(v.end(), 4, 0);  // CRC, not checked
    return v;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> Deflate(const std::string& s) {
    uLongf n = compressBound(s.size());
    std::vector<uint8_t> out(n);
    compress(out.data(), &n, reinterpret_cast<const Bytef*>(s.data()), s.size());
    out.resize(n);
    return out;
}

std::vector<uint8_t> Png(const std::vector<std::vector<uint8_t>>& chunks) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : chunks)
        v.insert(v.end(), c.begin(), c.end());
    return v;
}

std::vector<MetadataRow> ReadText(const std::vector<uint8_t>& png) {
    std::istringstream in(std::string(png.begin(), png.end()));
    return PngTextReader::Read(in);
}

}  // namespace

TEST(PngTextReader, ThreeChunkKinds) {
    auto z = Bytes(std::string("workflow") + '\0' + '\0');
    auto json = Deflate("{\"nodes\":[1,2,3]}");
    z.insert(z.end(), json.begin(), json.end());
    auto it = Bytes(std::string("Description") + '\0' + '\0' + '\0' + "lt" + '\0' + '\0' +
                    "\xC4\x85\xC5\xBE"
                    "uolas");
    auto png = Png(
        {Chunk("IHDR", std::vector<uint8_t>(13)),
         Chunk("tEXt", Bytes(std::string("parameters") + '\0' + "a lighthouse at dawn, Steps: 20")),
         Chunk("zTXt", z), Chunk("iTXt", it),
         Chunk("tEXt", Bytes(std::string("Latin") + '\0' + "\xE9t\xE9")), Chunk("IEND", {})});
    std::vector<MetadataRow> expected = {
        {"parameters", "a lighthouse at dawn, Steps: 20"},
        {"workflow", "{\"nodes\":[1,2,3]}"},
        {"Description",
         "\xC4\x85\xC5\xBE"
         "uolas"},
        {"Latin", "\xC3\xA9t\xC3\xA9"},
    };
    EXPECT_EQ(expected, ReadText(png));
}

TEST(PngTextReader, DamageEndsTheWalkQuietly) {
    auto first = Chunk("tEXt", Bytes(std::string("a") + '\0' + "1"));
    auto damaged = Bytes(std::string("b") + '\0' + '\0');
    damaged.insert(damaged.end(), {0x78, 0x9C, 0xFF, 0xFF, 0xFF});
    auto later = Chunk("tEXt", Bytes(std::string("c") + '\0' + "3"));
    EXPECT_EQ((std::vector<MetadataRow>{{"a", "1"}}),
              ReadText(Png({first, Chunk("zTXt", damaged), later})));
    auto cut = Png({first, later});
    cut.resize(cut.size() - 6);
    EXPECT_EQ((std::vector<MetadataRow>{{"a", "1"}}), ReadText(cut));
    EXPECT_TRUE(ReadText(Bytes("not a png at all")).empty());

    std::string longText(20000, 'x');
    auto rows = ReadText(Png({Chunk("tEXt", Bytes("k" + std::string(1, '\0') + longText))}));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(std::string(12000, 'x') + "...", rows[0].second);
}

TEST(PngTextReader, CompressedTextSharesOneBudget) {
    // Thirty zlib bombs of 4 MB each: only about four are inflated (the fifth up to what is
    // left of the budget), and plain text after them is still read.
    auto bomb = Bytes(std::string("k") + '\0' + '\0');
    const auto zeros = Deflate(std::string(3999000, 'z'));
    bomb.insert(bomb.end(), zeros.begin(), zeros.end());
    std::vector<std::vector<uint8_t>> chunks(30, Chunk("zTXt", bomb));
    chunks.push_back(Chunk("tEXt", Bytes(std::string("last") + '\0' + "kept")));
    const auto rows = ReadText(Png(chunks));
    ASSERT_GE(rows.size(), 5u);
    EXPECT_LE(rows.size(), 6u);
    EXPECT_EQ((MetadataRow{"last", "kept"}), rows.back());
}

namespace {

void PutBe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 24), v[at + 1] = uint8_t(x >> 16), v[at + 2] = uint8_t(x >> 8),
    v[at + 3] = uint8_t(x);
}

std::vector<uint8_t> Profile(const std::vector<uint8_t>& tag) {
    std::vector<uint8_t> p(144, 0);
    PutBe32(p, 128, 1);
    std::memcpy(&p[132], "desc", 4);
    PutBe32(p, 136, 144);
    PutBe32(p, 140, static_cast<uint32_t>(tag.size()));
    p.insert(p.end(), tag.begin(), tag.end());
    PutBe32(p, 0, static_cast<uint32_t>(p.size()));
    return p;
}

std::vector<uint8_t> Mluc(const std::vector<std::pair<std::string, std::string>>& records) {
    std::vector<uint8_t> t(16 + 12 * records.size(), 0);
    std::memcpy(t.data(), "mluc", 4);
    PutBe32(t, 8, static_cast<uint32_t>(records.size()));
    PutBe32(t, 12, 12);
    for (size_t i = 0; i < records.size(); ++i) {
        const size_t r = 16 + 12 * i;
        std::memcpy(&t[r], records[i].first.data(), 2);
        PutBe32(t, r + 4, static_cast<uint32_t>(records[i].second.size() * 2));
        PutBe32(t, r + 8, static_cast<uint32_t>(t.size()));
        for (char c : records[i].second) {
            t.push_back(0);
            t.push_back(static_cast<uint8_t>(c));
        }
    }
    return t;
}

}  // namespace

TEST(IccProfile, Descriptions) {
    std::vector<uint8_t> desc(12, 0);
    std::memcpy(desc.data(), "desc", 4);
    std::string text = "  sRGB IEC61966-2.1";
    PutBe32(desc, 8, static_cast<uint32_t>(text.size() + 1));
    desc.insert(desc.end(), text.begin(), text.end());
    desc.push_back(0);
    EXPECT_EQ("sRGB IEC61966-2.1", IccProfile::Description(Profile(desc)).value_or("?"));
    EXPECT_EQ(
        "Colour",
        IccProfile::Description(Profile(Mluc({{"de", "Farbe"}, {"en", "Colour"}}))).value_or("?"));
    EXPECT_EQ(
        "Farbe",
        IccProfile::Description(Profile(Mluc({{"de", "Farbe"}, {"fr", "Couleur"}}))).value_or("?"));
    EXPECT_FALSE(IccProfile::Description(Profile(Mluc({{"en", "  "}}))));
    EXPECT_FALSE(IccProfile::Description(std::vector<uint8_t>(131, 0)));
    auto hostile = Profile(desc);
    PutBe32(hostile, 128, 0xFFFFFFFF);
    EXPECT_FALSE(IccProfile::Description(hostile));
    hostile = Profile(desc);
    PutBe32(hostile, 140, 0xFFFFFFF0);
    EXPECT_FALSE(IccProfile::Description(hostile));
}

TEST(ImageMetadata, ReadByExtension) {
    std::string tmpl = ::lumora::test::TempPath("lumora-meta-XXXXXX");
    std::string dir = mkdtemp(tmpl.data());
    Tiff t(true);
    auto jpeg = JpegWith({ExifPayload(t.Build({Tiff::Text(271, "Canon")}))});
    auto png = Png({Chunk("tEXt", Bytes(std::string("k") + '\0' + "v"))});
    auto write = [&](const std::string& name, const std::vector<uint8_t>& b) {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return dir + "/" + name;
    };
    auto m = ImageMetadata::Read(write("a.JPG", jpeg));
    EXPECT_EQ((std::vector<MetadataRow>{{"Camera make", "Canon"}}), m.Camera);
    EXPECT_TRUE(m.Text.empty());
    m = ImageMetadata::Read(write("b.png", png));
    EXPECT_EQ((std::vector<MetadataRow>{{"k", "v"}}), m.Text);
    EXPECT_EQ(ImageMetadata::Empty(), ImageMetadata::Read(write("c.bmp", png)));
    EXPECT_EQ(ImageMetadata::Empty(), ImageMetadata::Read(dir + "/missing.jpg"));
    // A FIFO has no metadata and is not waited on: there may never be a writer.
    ASSERT_EQ(0, ::mkfifo((dir + "/pipe.jpg").c_str(), 0600));
    EXPECT_EQ(ImageMetadata::Empty(), ImageMetadata::Read(dir + "/pipe.jpg"));
    std::filesystem::remove_all(dir);
}
