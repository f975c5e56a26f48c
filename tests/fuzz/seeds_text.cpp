// Seeds of the text targets, no encoder needed: settings.json as the program writes it and as
// hands and other versions leave it (every key, odd values, byte-order marks of each encoding),
// mimeapps.list files as desktops and users keep them (CR LF, comments, duplicate groups, empty
// lists, no final newline, our entries among others), and old names with the text typed over them
// for the rename prompt (Latin-1 and cut UTF-8 names, edits around their odd bytes).
#include <string>

#include "seeds.h"

namespace lumora::fuzz {

namespace {

std::vector<uint8_t> Text(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// UTF-16 or UTF-32 bytes of ASCII text behind their byte-order mark.
std::vector<uint8_t> Wide(const std::string& s, int unit, bool bigEndian) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t c) {
        for (int i = 0; i < unit; ++i) {
            const int shift = 8 * (bigEndian ? unit - 1 - i : i);
            out.push_back(static_cast<uint8_t>(c >> shift));
        }
    };
    put(0xFEFF);
    for (char c : s)
        put(static_cast<uint8_t>(c));
    return out;
}

constexpr const char* kWritten =
    "{\r\n  \"version\": 2,\r\n  \"fit\": \"fit-all\",\r\n  \"sort\": \"modified\",\r\n"
    "  \"sortDescending\": true,\r\n  \"wrap\": false,\r\n  \"checkerboard\": true,\r\n"
    "  \"texelGrid\": false,\r\n  \"wheel\": \"browse\",\r\n  \"filtering\": \"sharp\",\r\n"
    "  \"hideBarInFullscreen\": true,\r\n  \"autoUpdate\": true,\r\n"
    "  \"lastUpdateCheckUtc\": \"2026-03-04T05:06:07.1234567Z\",\r\n  \"updateAnswer\": "
    "\"yes\",\r\n"
    "  \"lastReportNotice\": \"20260304-050607123-abcdef01.json\",\r\n  \"window\": {\r\n"
    "    \"x\": -40,\r\n    \"y\": 50,\r\n    \"width\": 1200,\r\n    \"height\": 800,\r\n"
    "    \"maximized\": true,\r\n    \"screenCoordinates\": true\r\n  }\r\n}";

}  // namespace

std::vector<Seed> SettingsSeeds() {
    const std::string small =
        "{\"version\":1,\"autoUpdate\":true,\"futureThing\":[1,{\"a\":null}]}";
    return {
        {"settings_written", Text(kWritten)},
        {"settings_null", Text("null")},
        {"settings_old", Text(small)},
        {"settings_odd_values",
         Text("{\"fit\":\"stretch\",\"sort\":\"colour\",\"wheel\":\"scroll\",\"filtering\":"
              "\"fancy\",\"window\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},"
              "\"updateAnswer\":\"maybe\",\"lastUpdateCheckUtc\":\"2024-02-29T23:59:59+14:00\"}")},
        {"settings_time_forms", Text("{\"lastUpdateCheckUtc\":\"0001-01-01\",\"version\":7}")},
        {"settings_deep", Text(std::string(64, '[') + std::string(64, ']'))},
        {"settings_bom_utf8", Text("\xEF\xBB\xBF" + small)},
        {"settings_utf16le", Wide(small, 2, false)},
        {"settings_utf16be", Wide(small, 2, true)},
        {"settings_utf32le", Wide(small, 4, false)},
    };
}

std::vector<Seed> MimeAppsSeeds() {
    return {
        {"mimeapps_desktop",
         Text("[Default Applications]\nimage/png=org.gnome.Loupe.desktop\n"
              "image/jpeg=lumora.desktop;\n\n[Added Associations]\n"
              "image/png=org.gnome.Loupe.desktop;lumora.desktop;\nimage/webp=lumora.desktop;\n\n"
              "[Removed Associations]\nimage/gif=gimp.desktop;\n")},
        {"mimeapps_hand_made",
         Text("# kept as it is\r\n[Added Associations]\r\nimage/png = a.desktop ; b.desktop\r\n"
              "image/png=\r\n[Default Applications]\r\ntext/plain=none.desktop\r\n"
              "[Added Associations]\r\n=odd\r\nno equals here\r\n#image/png=c.desktop;")},
        {"mimeapps_empty_group", Text("[Added Associations]\n\n\n[Other]\nk=v")},
    };
}

std::vector<Seed> RenameSeeds() {
    using namespace std::string_literals;
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD, as the prompt shows an odd byte
    return {
        {"rename_latin1_appended", Text("caf\xE9\0"s + "caf" + R + " 2")},
        {"rename_odd_between", Text("\xFF"
                                    "a"
                                    "\xFE\0"s +
                                    R + "bc" + R)},
        {"rename_cut_sequence", Text("pic\xF0\x9F\x98\0"s + "pic" + R + R + R + "s")},
        {"rename_would_join", Text("\xE2-\x82\xAC\0"s + R + R + R)},
        {"rename_real_fffd", Text("\xFF"s + R + "\0"s + R + R + "!")},
        {"rename_utf8", Text("caf\xC3\xA9\0"s + "x" + R)},
        {"rename_unedited", Text("scan\xFF\xFE")},
    };
}

}  // namespace lumora::fuzz
