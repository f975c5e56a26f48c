// The key table, the em correction of font files, the font check and the font finder, on
// hand-built files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ui/FontFile.h"
#include "ui/FontFinder.h"
#include "ui/ImGuiKeys.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

TEST(ImGuiKeys, VirtualKeyTable) {
    struct Row {
        int32_t vk;
        UiKey key;
    } rows[] = {
        {0x08, UiKey::Backspace},
        {0x09, UiKey::Tab},
        {0x0D, UiKey::Enter},
        {0x1B, UiKey::Escape},
        {0x20, UiKey::Space},
        {0x21, UiKey::PageUp},
        {0x22, UiKey::PageDown},
        {0x23, UiKey::End},
        {0x24, UiKey::Home},
        {0x25, UiKey::LeftArrow},
        {0x26, UiKey::UpArrow},
        {0x27, UiKey::RightArrow},
        {0x28, UiKey::DownArrow},
        {0x2D, UiKey::Insert},
        {0x2E, UiKey::Delete},
        {'0', UiKey::Digit0},
        {'9', UiKey::Digit9},
        {'A', UiKey::A},
        {'M', UiKey::M},
        {'Z', UiKey::Z},
        {0x5D, UiKey::Menu},
        {0x60, UiKey::Keypad0},
        {0x69, UiKey::Keypad9},
        {0x6A, UiKey::KeypadMultiply},
        {0x6B, UiKey::KeypadAdd},
        {0x6D, UiKey::KeypadSubtract},
        {0x6E, UiKey::KeypadDecimal},
        {0x6F, UiKey::KeypadDivide},
        {0x70, UiKey::F1},
        {0x7B, UiKey::F12},
        {0xBA, UiKey::Semicolon},
        {0xBB, UiKey::Equal},
        {0xBC, UiKey::Comma},
        {0xBD, UiKey::Minus},
        {0xBE, UiKey::Period},
        {0xBF, UiKey::Slash},
        {0xC0, UiKey::GraveAccent},
        {0xDB, UiKey::LeftBracket},
        {0xDC, UiKey::Backslash},
        {0xDD, UiKey::RightBracket},
        {0xDE, UiKey::Apostrophe},
        // No entry: F13, Shift, Ctrl, Alt, Caps Lock, Num Lock, keypad separator,.
        {0x7C, UiKey::None},
        {0x10, UiKey::None},
        {0x11, UiKey::None},
        {0x12, UiKey::None},
        {0x14, UiKey::None},
        {0x90, UiKey::None},
        {0x6C, UiKey::None},

        {-1, UiKey::None},
        {256, UiKey::None},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.key, ImGuiKeys::FromVirtualKey(r.vk)) << r.vk;
    EXPECT_EQ(0, static_cast<int32_t>(UiKey::None));
}

// [SECTION] Hand-built font files

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v >> 16));
    Put16(b, at + 2, static_cast<uint16_t>(v));
}

// A table directory and the tables after it, each at a 4-byte boundary.
std::vector<uint8_t> Sfnt(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tables) {
    std::vector<uint8_t> b(12 + 16 * tables.size());
    Put32(b, 0, 0x00010000);
    Put16(b, 4, static_cast<uint16_t>(tables.size()));
    for (size_t i = 0; i < tables.size(); ++i) {
        while (b.size() % 4)
            b.push_back(0);
        const size_t r = 12 + 16 * i;
        std::copy(tables[i].first.begin(), tables[i].first.end(), b.begin() + r);
        Put32(b, r + 8, static_cast<uint32_t>(b.size()));
        Put32(b, r + 12, static_cast<uint32_t>(tables[i].second.size()));
        b.insert(b.end(), tables[i].second.begin(), tables[i].second.end());
    }
    return b;
}

std::vector<uint8_t> Head(uint16_t unitsPerEm) {
    std::vector<uint8_t> t(54, 0);
    Put32(t, 0, 0x00010000);
    Put16(t, 18, unitsPerEm);
    return t;
}
std::vector<uint8_t> Hhea(int16_t ascender, int16_t descender) {
    std::vector<uint8_t> t(36, 0);
    Put16(t, 4, static_cast<uint16_t>(ascender));
    Put16(t, 6, static_cast<uint16_t>(descender));
    Put16(t, 34, 1);
    return t;
}

class FontFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("fonts-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    fs::path dir_;
};

TEST_F(FontFiles, HeightForEm) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        float em13;
    };
    std::vector<uint8_t> pastEnd = Sfnt({{"head", Head(1000)}, {"hhea", Hhea(1020, -300)}});
    pastEnd.resize(pastEnd.size() - 30);  // hhea's metrics are cut off
    std::vector<uint8_t> manyTables = Sfnt({{"head", Head(1000)}});
    Put16(manyTables, 4, 60000);  // records past the end
    const Case cases[] = {
        {"ratio 1.32", Sfnt({{"head", Head(1000)}, {"hhea", Hhea(1020, -300)}}), 17.16f},
        {"ratio 2.6", Sfnt({{"head", Head(1000)}, {"hhea", Hhea(2000, -600)}}), 13.0f},
        {"ratio 0.8", Sfnt({{"head", Head(1000)}, {"hhea", Hhea(600, -200)}}), 13.0f},
        {"no hhea", Sfnt({{"head", Head(1000)}}), 13.0f},
        {"no head", Sfnt({{"hhea", Hhea(1020, -300)}}), 13.0f},
        {"zero units", Sfnt({{"head", Head(0)}, {"hhea", Hhea(1020, -300)}}), 13.0f},
        {"tables past the end", pastEnd, 13.0f},
        {"directory past the end", manyTables, 13.0f},
        {"short", {0, 1, 0}, 13.0f},
        {"empty", {}, 13.0f},
    };
    for (const Case& c : cases) {
        const std::string path = Write("f.ttf", c.bytes);
        EXPECT_NEAR(c.em13, FontHeightForEm(path, 13.0f), 1e-4) << c.name;
    }
    EXPECT_EQ(13.0f, FontHeightForEm((dir_ / "missing.ttf").string(), 13.0f));
    EXPECT_EQ(13.0f, FontHeightForEm(dir_.string(), 13.0f)) << "a folder";
    // The pixel sizes the renderer derives: 17 at scale 1, 26 at 1.5; 13 and 20 without the
    // correction.
    const std::string good = Write("g.ttf", cases[0].bytes);
    EXPECT_EQ(17.0f, std::nearbyint(FontHeightForEm(good, 13) * 1.0f));
    EXPECT_EQ(26.0f, std::nearbyint(FontHeightForEm(good, 13) * 1.5f));
    const std::string flat = Write("h.ttf", cases[1].bytes);
    EXPECT_EQ(13.0f, std::nearbyint(FontHeightForEm(flat, 13) * 1.0f));
    EXPECT_EQ(20.0f, std::nearbyint(FontHeightForEm(flat, 13) * 1.5f));
}

// Real fonts pass the check; damaged copies and files that are not fonts do not.
TEST_F(FontFiles, CheckRefusesDamagedFonts) {
    const std::string real = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!fs::exists(real)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto bytes = LoadCheckedFont(real);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(IsUsableFont(*bytes));

    std::vector<uint8_t> cut(bytes->begin(), bytes->begin() + static_cast<long>(bytes->size() / 2));
    EXPECT_FALSE(IsUsableFont(cut)) << "truncated";
    std::vector<uint8_t> badTag = *bytes;
    badTag[0] = 'X';
    EXPECT_FALSE(IsUsableFont(badTag));
    std::vector<uint8_t> hugeCount = *bytes;
    Put16(hugeCount, 4, 0xFFFF);
    EXPECT_FALSE(IsUsableFont(hugeCount));
    // A character map whose encoding records run past its end.
    std::vector<uint8_t> badCmap = *bytes;
    const uint32_t tables = (uint32_t{badCmap[4]} << 8) | badCmap[5];
    for (uint32_t i = 0; i < tables; ++i) {
        const size_t r = 12 + size_t{i} * 16;
        if (std::string(badCmap.begin() + static_cast<long>(r),
                        badCmap.begin() + static_cast<long>(r) + 4) == "cmap") {
            const size_t cmap = (size_t{badCmap[r + 8]} << 24) | (size_t{badCmap[r + 9]} << 16) |
                                (size_t{badCmap[r + 10]} << 8) | badCmap[r + 11];
            Put16(badCmap, cmap + 2, 0xFFFF);
        }
    }
    EXPECT_FALSE(IsUsableFont(badCmap));
    EXPECT_FALSE(IsUsableFont(Sfnt({{"head", Head(1000)}, {"hhea", Hhea(1020, -300)}})))
        << "metrics only";
    EXPECT_FALSE(IsUsableFont({}));
    EXPECT_FALSE(LoadCheckedFont(Write("cut.ttf", cut)));
    EXPECT_FALSE(LoadCheckedFont(dir_.string())) << "a folder";
    const std::string fifo = (dir_ / "pipe.ttf").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_FALSE(LoadCheckedFont(fifo)) << "a FIFO, without hanging";
}

TEST_F(FontFiles, FinderOrderDepthLinksAndNonRegularFiles) {
    const std::vector<uint8_t> any{1, 2, 3};
    const std::string a = (dir_ / "a").string(), b = (dir_ / "b").string();
    Write("a/x/y/z/w/Deep.ttf", any);       // depth 4: found
    Write("a/x/y/z/w/v/TooDeep.ttf", any);  // depth 5: not searched
    Write("a/sub/Second.ttf", any);
    Write("b/First.ttf", any);
    Write("b/Second.ttf", any);
    Write("a/z/Dup.ttf", any);
    Write("a/Dup.ttf", any);
    fs::create_directories(dir_ / "a" / "Folder.ttf");            // not a regular file
    fs::create_symlink(dir_ / "a", dir_ / "a" / "sub" / "loop");  // a circle
    fs::create_symlink(dir_ / "b" / "First.ttf", dir_ / "a" / "Linked.ttf");
    FontFinder finder({a, b, (dir_ / "missing").string()});
    EXPECT_EQ(std::vector<std::string>{a + "/x/y/z/w/Deep.ttf"}, finder.FindAll({"Deep.ttf"}));
    EXPECT_TRUE(finder.FindAll({"TooDeep.ttf"}).empty());
    EXPECT_TRUE(finder.FindAll({"Folder.ttf"}).empty());
    EXPECT_EQ(std::vector<std::string>{a + "/Dup.ttf"}, finder.FindAll({"Dup.ttf"}))
        << "the shallowest path";
    EXPECT_EQ(std::vector<std::string>{a + "/Linked.ttf"}, finder.FindAll({"Linked.ttf"}));
    // Preferred name first in every folder, then the next name.
    const std::vector<std::string> order{a + "/sub/Second.ttf", b + "/Second.ttf",
                                         b + "/First.ttf"};
    EXPECT_EQ(order, finder.FindAll({"Second.ttf", "First.ttf"}));
    EXPECT_TRUE(FontFinder({}).FindAll({"First.ttf"}).empty());
}

}  // namespace
}  // namespace lumora
