// The "metadata" suite: the EXIF and PNG text readers on blocks built in memory, including
// garbage, a wild IFD offset and a stream that is not a PNG.
#include <zlib.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "metadata/MetadataReaders.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

using Bytes = std::vector<uint8_t>;

void Le16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Le32(Bytes& b, size_t at, uint32_t v) {
    Le16(b, at, v & 0xFFFF);
    Le16(b, at + 2, v >> 16);
}

// One 12-byte IFD entry at ifd + 2 + 12 * index.
void Entry(size_t ifd, int index, uint16_t tag, uint16_t type, uint32_t count, uint32_t value,
           Bytes& block) {
    const size_t e = ifd + 2 + 12 * static_cast<size_t>(index);
    Le16(block, e, tag);
    Le16(block, e + 2, type);
    Le32(block, e + 4, count);
    Le32(block, e + 8, value);
}

Bytes Chunk(const std::string& type, const Bytes& data) {
    // Sized once up front: growing a 4-byte vector by insert trips g++ 12's -Warray-bounds.
    Bytes v;
    v.reserve(12 + type.size() + data.size());
    for (int shift : {24, 16, 8, 0})
        v.push_back(static_cast<uint8_t>(data.size() >> shift));
    for (char c : type)
        v.push_back(static_cast<uint8_t>(c));
    v.insert(v.end(), data.begin(), data.end());
    v.insert(v.end(), 4, 0);
    return v;
}

Bytes Zlib(const std::string& text) {
    uLongf n = compressBound(text.size());
    Bytes out(n);
    if (compress2(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                  Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("zlib failed");
    out.resize(n);
    return out;
}

Bytes Join(const std::vector<Bytes>& parts) {
    Bytes v;
    for (const auto& p : parts)
        v.insert(v.end(), p.begin(), p.end());
    return v;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Rows as a lookup by label; a repeated label is a fault of the reader.
std::map<std::string, std::string> Lookup(const std::vector<MetadataRow>& rows) {
    std::map<std::string, std::string> m;
    for (const auto& [k, v] : rows)
        if (!m.emplace(k, v).second) throw std::runtime_error("the label " + k + " appears twice");
    return m;
}

bool Is(const std::map<std::string, std::string>& m, const std::string& k, const std::string& v) {
    auto it = m.find(k);
    return it != m.end() && it->second == v;
}

Bytes ExifBlock() {
    Bytes b(400, 0);
    b[0] = 'I';
    b[1] = 'I';
    b[2] = 42;
    Le32(b, 4, 8);
    Le16(b, 8, 3);
    Entry(8, 0, 271, 2, 6, 200, b);
    Entry(8, 1, 272, 2, 9, 208, b);
    Entry(8, 2, 34665, 4, 1, 100, b);
    Le16(b, 100, 4);
    Le16(b, 102, 33434);  // index 0 written directly
    Le16(b, 104, 5);
    Le32(b, 106, 1);
    Le32(b, 110, 300);
    Entry(100, 1, 33437, 5, 1, 308, b);
    Entry(100, 2, 34855, 3, 1, 200, b);
    Entry(100, 3, 37386, 5, 1, 316, b);
    const std::string make = "Canon", model = "EOS R5";
    std::copy(make.begin(), make.end(), b.begin() + 200);
    std::copy(model.begin(), model.end(), b.begin() + 208);
    Le32(b, 300, 1);
    Le32(b, 304, 250);
    Le32(b, 308, 28);
    Le32(b, 312, 10);
    Le32(b, 316, 35);
    Le32(b, 320, 1);
    return b;
}

}  // namespace

void MetadataTests::Run() {
    const Bytes block = ExifBlock();
    auto r = Lookup(ExifReader::Parse(block));
    SelfTest::Check(Is(r, "Camera make", "Canon") && Is(r, "Camera model", "EOS R5"),
                    "camera make and model are read");
    SelfTest::Check(Is(r, "Exposure", "1/250 s") && Is(r, "Aperture", "f/2.8"),
                    "exposure and aperture are formatted");
    SelfTest::Check(Is(r, "ISO", "200") && Is(r, "Focal length", "35 mm"),
                    "ISO and focal length are read");

    const Bytes jpeg = Join({{0xFF, 0xD8, 0xFF, 0xE1, 0x01, 0x98},
                             Text(std::string("Exif\0\0", 6)),
                             block,
                             {0xFF, 0xDA, 0x00, 0x02}});
    SelfTest::Check(ExifReader::Parse(ExifReader::FindInJpeg(jpeg)).size() >= 5,
                    "EXIF is found inside a JPEG");
    const Bytes three = {1, 2, 3}, nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    SelfTest::Check(ExifReader::FindInJpeg(three).empty() && ExifReader::Parse(nine).empty(),
                    "garbage gives nothing");
    Bytes wild = block;
    wild[4] = 0xF0;
    wild[5] = 0xFF;
    wild[6] = 0xFF;
    wild[7] = 0x7F;
    SelfTest::Check(ExifReader::Parse(wild).empty(),
                    "a wild offset gives nothing instead of an error");

    Bytes ztxt = Join({Text("workflow"), {0, 0}, Zlib("{\"nodes\": []}")});
    Bytes itxt = Join({Text("Description"), {0, 0, 0, 0, 0}, Text("\xC4\x85\xC5\xBEuolas")});
    const Bytes png = Join(
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
         Chunk("IHDR", Bytes(13, 0)),
         Chunk("tEXt", Join({Text("parameters"), {0}, Text("a lighthouse at dawn, Steps: 20")})),
         Chunk("zTXt", ztxt),
         Chunk("iTXt", itxt),
         Chunk("IDAT", Bytes(1000, 0)),
         Chunk("IEND", {})});
    std::istringstream pngStream(std::string(png.begin(), png.end()));
    auto p = Lookup(PngTextReader::Read(pngStream));
    SelfTest::Check(Is(p, "parameters", "a lighthouse at dawn, Steps: 20"),
                    "a plain text chunk is read");
    SelfTest::Check(Is(p, "workflow", "{\"nodes\": []}"), "a compressed text chunk is read");
    SelfTest::Check(Is(p, "Description", "\xC4\x85\xC5\xBEuolas"),
                    "an international text chunk keeps its letters");
    std::istringstream zeros(std::string(100, '\0'));
    SelfTest::Check(PngTextReader::Read(zeros).empty(), "a file that is not a PNG gives nothing");
}

}  // namespace lumora
