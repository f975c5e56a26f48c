// The "fileops" suite: the rename rules, Recycle Bin "$I" records built byte by byte, the DIB
// clipboard format and the refusal of an oversized pasted picture. It touches no file and needs
// no display.
#include <cstdint>
#include <string>
#include <vector>

#include "files/DibFormat.h"
#include "files/PictureLimits.h"
#include "files/RecycleInfo.h"
#include "files/RenameRules.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

using Bytes = std::vector<uint8_t>;

// The former path of the records: a Windows path, as a record from a Windows drive holds it.
const std::u16string kRecordPath = u"C:\\Pictures\\a.png";
// 19 November 2026, 03:00:00 UTC as a FILETIME.
constexpr uint64_t kDeleted = 134395308000000000ull;

void PutLe(Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutPath(Bytes& out) {
    for (char16_t c : kRecordPath)
        PutLe(out, c, 2);
}

Bytes Version2Record(uint32_t length) {
    Bytes r;
    PutLe(r, 2, 8);
    PutLe(r, 1234, 8);
    PutLe(r, kDeleted, 8);
    PutLe(r, length, 4);
    PutPath(r);
    PutLe(r, 0, 2);
    return r;
}

Bytes Version1Record() {
    Bytes r;
    PutLe(r, 1, 8);
    PutLe(r, 99, 8);
    PutLe(r, kDeleted, 8);
    PutPath(r);
    r.resize(544, 0);
    return r;
}

// A BITMAPINFOHEADER with the given fields, the others 0.
Bytes InfoHeader(int32_t width, int32_t height, uint16_t bits) {
    Bytes h;
    PutLe(h, 40, 4);
    PutLe(h, static_cast<uint32_t>(width), 4);
    PutLe(h, static_cast<uint32_t>(height), 4);
    PutLe(h, 1, 2);
    PutLe(h, bits, 2);
    h.resize(40, 0);
    return h;
}

uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void RenameChecks() {
    auto refused = [](const char* name) { return RenameRules::Validate(name).has_value(); };
    SelfTest::Check(!refused("holiday 2026"), "an ordinary name is fine");
    SelfTest::Check(refused("  ") && refused(""), "an empty name is refused");
    SelfTest::Check(refused("a/b") && refused("a?b") && refused("a\\b"),
                    "characters Windows forbids are refused");
    SelfTest::Check(refused("name.") && refused("name "), "a trailing dot or space is refused");
    SelfTest::Check(refused("con") && refused("NUL.txt") && refused("COM3"),
                    "device names are refused");
    SelfTest::Check(!refused("console") && !refused("lpt10"),
                    "names that only start like a device name are fine");
    const NameSplit split = RenameRules::Split("/home/x/photo.JPG");
    SelfTest::Equal(
        std::pair<std::optional<std::string>, std::optional<std::string>>("photo", ".JPG"),
        {split.Stem, split.Extension}, "a path splits into name and extension");
}

void RecycleInfoChecks() {
    const std::string path = "C:\\Pictures\\a.png";
    const UtcTime from = UtcTime::FromParts(2026, 1, 1, 0, 0, 0);
    const UtcTime to = UtcTime::FromParts(2027, 1, 1, 0, 0, 0);
    const auto v2 = RecycleInfo::Parse(Version2Record(18));
    SelfTest::Check(v2 && v2->Size == 1234 && v2->OriginalPath == path && v2->DeletedUtc >= from &&
                        v2->DeletedUtc < to,
                    "a version 2 info file is read");
    const auto v1 = RecycleInfo::Parse(Version1Record());
    SelfTest::Check(v1 && v1->Size == 99 && v1->OriginalPath == path,
                    "a version 1 info file is read");
    SelfTest::Check(!RecycleInfo::Parse(Bytes(10, 0)) && !RecycleInfo::Parse(Bytes(600, 0)),
                    "short or empty data is refused");
    SelfTest::Check(!RecycleInfo::Parse(Version2Record(99999)), "an absurd path length is refused");
}

void DibChecks() {
    Bytes source;
    for (int i = 0; i < 6; ++i) {
        source.push_back(static_cast<uint8_t>(10 + i));
        source.push_back(static_cast<uint8_t>(50 + i));
        source.push_back(static_cast<uint8_t>(90 + i));
        source.push_back(static_cast<uint8_t>(255 - 20 * i));
    }
    const Bytes v = DibFormat::BuildV5(3, 2, source);
    SelfTest::Equal(int32_t{148}, static_cast<int32_t>(v.size()),
                    "a DIBV5 is its header plus the pixels");
    SelfTest::Check(v.size() >= 56 && Le32(v, 8) == 2 && Le32(v, 52) == 0xFF000000u,
                    "the DIB is bottom-up with an alpha mask");
    const auto back = DibFormat::Parse(v);
    SelfTest::Check(back && back->Width() == 3 && back->Height() == 2 && back->Pixels() == source,
                    "a DIB made here reads back to the same pixels");

    Bytes dib24 = InfoHeader(2, 2, 24);
    for (uint8_t b : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                      0x0C, 0x00, 0x00})
        dib24.push_back(b);
    const auto p24 = DibFormat::Parse(dib24);
    SelfTest::Check(p24 && p24->Pixels().size() == 16 && p24->Pixels()[0] == 9 &&
                        p24->Pixels()[2] == 7 && p24->Pixels()[3] == 255 && p24->Pixels()[8] == 3,
                    "a 24-bit DIB is flipped and converted to RGBA");

    SelfTest::Check(!DibFormat::Parse(Bytes(20, 0)), "garbage is refused");

    const Bytes huge = InfoHeader(20000, -12000, 32);
    const auto size = DibFormat::Size(huge);
    SelfTest::Check(
        size && size->Width == 20000 && size->Height == 12000 && !DibFormat::Parse(huge),
        "a pasted bitmap over the size limit is not parsed and its size can be reported");
    SelfTest::Check(
        PictureLimits::PasteRefusal(20000, 12000).find("20000 x 12000") != std::string::npos &&
            !DibFormat::Size(Bytes(10, 0)),
        "the paste refusal names the size");
}

}  // namespace

void FileOpsTests::Run() {
    RenameChecks();
    RecycleInfoChecks();
    DibChecks();
}

}  // namespace lumora
