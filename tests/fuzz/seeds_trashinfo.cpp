// Seeds of the trashinfo target: information files as the trash writes them and as other
// programs do (relative paths, CR LF, comments, extra groups), and "$I" records of both versions.
#include <string>

#include "seeds.h"

namespace lumora::fuzz {

namespace {

std::vector<uint8_t> Text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> RecycleRecord(uint64_t version, const std::u16string& path) {
    std::vector<uint8_t> out;
    PutU64(out, version);
    PutU64(out, 4096);
    PutU64(out, 134'416'584'000'000'000ull);
    if (version == 2) {
        const auto units = static_cast<uint32_t>(path.size() + 1);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(units >> (8 * i)));
    }
    for (char16_t c : path + u'\0') {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    return out;
}

}  // namespace

std::vector<Seed> TrashInfoSeeds() {
    std::vector<Seed> s;
    s.push_back({"info_home", Text("[Trash Info]\nPath=/home/ann/pics/caf%C3%A9%20x.png\n"
                                   "DeletionDate=2026-12-13T18:20:01\n")});
    s.push_back({"info_relative_crlf",
                 Text("# from another trasher\r\n[Trash Info]\r\nPath = pics/b.png\r\n"
                      "DeletionDate=2024-02-29T23:59:60\r\n[Other]\r\nKey=v\r\n")});
    s.push_back({"info_localised", Text("[Trash Info]\nPath[de]=x\nPath=/a\nSize=12\n"
                                        "DeletionDate=1999-01-02T03:04:05\n")});
    s.push_back({"recycle_v1", RecycleRecord(1, u"C:\\pics\\caf\u00e9.png")});
    s.push_back({"recycle_v2", RecycleRecord(2, u"D:\\\U0001F600\\a.jpg")});
    return s;
}

}  // namespace lumora::fuzz
