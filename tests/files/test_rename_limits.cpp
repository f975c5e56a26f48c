// The rename rules (their order, counting in UTF-16 units and the 255-byte file-name limit), the
// rename prompt request, and the picture limits with the PNG header reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "files/PictureLimits.h"
#include "files/RenameRules.h"
#include "image/DecodedImage.h"

namespace lumora {
namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// [SECTION] Validate

TEST(RenameRules, ValidateTable) {
    const std::string blank = "Type a name.";
    const std::string tooLong = "That name is too long.";
    const std::string forbidden = "A name cannot contain / : * ? \" < > | or a backslash.";
    const std::string edges = "A name cannot start with a space or end with a dot or a space.";
    const std::string device = "That name is reserved for a device on Windows drives and shares.";
    struct Case {
        std::string name;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", blank},
        {"   ", blank},
        {"\t\xC2\xA0\xE3\x80\x80", blank},  // tab, no-break space, ideographic space
        {Repeat("a", 200), std::nullopt},
        {Repeat("a", 201), tooLong},
        // 200 Cyrillic letters are 200 units but 400 bytes: no Linux file system takes them.
        {Repeat("\xD0\x96", 200), tooLong},
        {Repeat("\xD0\x96", 127), std::nullopt},  // 254 bytes
        {Repeat("\xD0\x96", 128), tooLong},       // 256 bytes
        // A character beyond U+FFFF counts two units: 100 of them are 200 units, 400 bytes.
        {Repeat("\xF0\x9F\x98\x80", 63), std::nullopt},
        {Repeat("\xF0\x9F\x98\x80", 101), tooLong},
        {"tab\there", forbidden},
        {"a/b", forbidden},
        {"a\\b", forbidden},
        {"what?", forbidden},
        {"say \"hi\"", forbidden},
        {"a:b", forbidden},
        {std::string("nul\0in", 6), forbidden},
        {"report.", edges},
        {" report", edges},
        {"report ", edges},
        {"Con ", edges},  // rule 4 speaks before rule 5
        {"con.txt", device},
        {"CON", device},
        {"lpt9.backup", device},
        {"com1 .png", device},
        {"Aux", device},
        {"nul.tar.gz", device},
        {"COM10", std::nullopt},
        {"LPT0", std::nullopt},
        {"console", std::nullopt},
        {"holiday", std::nullopt},
        {"caf\xC3\xA9 2026", std::nullopt},
        {".hidden", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RenameRules::Validate(c.name), c.expected) << "name [" << c.name << "]";
}

TEST(RenameRules, SplitTable) {
    struct Case {
        const char* path;
        const char* stem;
        const char* extension;
    };
    const Case cases[] = {
        {"/pics/photo.final.png", "photo.final", ".png"},
        {"archive.", "archive", ""},
        {"notes", "notes", ""},
        {"/pics.d/notes", "notes", ""},
        {"IMG_0001.JPG", "IMG_0001", ".JPG"},
        {".bashrc", "", ".bashrc"},
        {"a..b", "a.", ".b"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const NameSplit s = RenameRules::Split(c.path);
        EXPECT_EQ(s.Stem, c.stem) << c.path;
        EXPECT_EQ(s.Extension, c.extension) << c.path;
    }
}

TEST(RenameRules, RequestTable) {
    struct Case {
        std::string stem;
        std::string extension;
        std::string hint;
        int32_t selectionEnd;
    };
    const Case cases[] = {
        {"holiday", ".jpg", "Keeps .jpg. Enter renames, Esc cancels.", 7},
        {"notes", "", "Enter renames, Esc cancels.", 5},
        // The selection counts UTF-16 units: é is one, the emoji two.
        {"caf\xC3\xA9\xF0\x9F\x98\x80", ".png", "Keeps .png. Enter renames, Esc cancels.", 6},
    };
    for (const Case& c : cases) {
        const PromptRequest r = RenameRules::Request(c.stem, c.extension, nullptr, nullptr);
        EXPECT_EQ(r.Title, "Rename");
        EXPECT_EQ(r.Text, c.stem);
        ASSERT_TRUE(r.Selection);
        EXPECT_EQ(r.Selection->first, 0);
        EXPECT_EQ(r.Selection->second, c.selectionEnd) << c.stem;
        EXPECT_EQ(r.Hint, c.hint);
        EXPECT_EQ(r.AcceptLabel, "Rename");
        EXPECT_EQ(r.Lines, 2);
        EXPECT_EQ(r.MaxLength, 255);
        EXPECT_EQ(r.Width, PromptRequest().Width);
        EXPECT_FALSE(r.LiveLine);
    }
}

TEST(RenameRules, RequestChecksRulesFirstThenTheCaller) {
    std::vector<std::string> asked;
    std::string accepted;
    const PromptRequest r = RenameRules::Request(
        "old", ".png",
        [&](const std::string& t) -> std::optional<std::string> {
            asked.push_back(t);
            if (t == "taken") return "Another file already has that name.";
            return std::nullopt;
        },
        [&](const std::string& t) { accepted = t; });
    EXPECT_EQ(r.Check("CON"), "That name is reserved for a device on Windows drives and shares.");
    EXPECT_EQ(r.Check("  "), "Type a name.");
    EXPECT_TRUE(asked.empty());
    // 126 Cyrillic letters pass alone (252 bytes) but not with ".png" beside them.
    EXPECT_EQ(RenameRules::Validate(Repeat("\xD0\x96", 126)), std::nullopt);
    EXPECT_EQ(r.Check(Repeat("\xD0\x96", 126)), "That name is too long.");
    EXPECT_EQ(r.Check(Repeat("\xD0\x96", 125)), std::nullopt);
    asked.clear();
    EXPECT_EQ(r.Check("taken"), "Another file already has that name.");
    EXPECT_EQ(r.Check("fresh"), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::string>{"taken", "fresh"}));
    r.Accept("fresh");
    EXPECT_EQ(accepted, "fresh");
}

// A name that is not UTF-8 is edited as the prompt shows it, one U+FFFD per odd byte; the name
// written to disk keeps each odd byte the edit left standing, wherever the edit moved it.
TEST(RenameRules, EditsKeepTheBytesThatAreNotUtf8) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD as the prompt shows an odd byte
    const struct {
        const char* what;
        std::string original, typed;
        std::optional<std::string> name;
    } cases[] = {
        {"unedited", "scan\xFF\xFE", "scan" + R + R, "scan\xFF\xFE"},
        {"appended", "scan\xFF\xFE", "scan" + R + R + " 2", "scan\xFF\xFE 2"},
        {"prefixed", "caf\xE9", "old caf" + R, "old caf\xE9"},
        {"edited between two",
         "\xFF"
         "a"
         "\xFE",
         R + "bc" + R,
         "\xFF"
         "bc"
         "\xFE"},
        {"edited at both ends", "x\xE9y\xE8z", "Ax" + R + "y" + R + "zB", "Ax\xE9y\xE8zB"},
        {"one deleted",
         "a\xFF"
         "b\xFE"
         "c",
         "a" + R + "bc",
         "a\xFF"
         "bc"},
        {"all replaced", "caf\xE9", "plain", "plain"},
        {"a real U+FFFD stays one", "\xFF" + R, R + R + "!", "\xFF" + R + "!"},
        {"a cut sequence keeps its bytes", "pic\xF0\x9F\x98", "pic" + R + R + R + "s",
         "pic\xF0\x9F\x98s"},
        {"pasted once more", "caf\xE9", "caf" + R + " caf" + R, std::nullopt},
        {"typed in", "caf\xE9", R + "caf", std::nullopt},
        // E2 82 AC is the euro sign: joined, the three odd bytes would show as one character.
        {"odd bytes that would join", "\xE2-\x82\xAC", R + R + R, std::nullopt},
        {"odd bytes kept apart", "\xE2-\x82\xAC", R + "+" + R + R, "\xE2+\x82\xAC"},
        {"UTF-8 names are taken as typed", "caf\xC3\xA9", "x" + R, "x" + R},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenameRules::NameFromEdit(c.original, c.typed), c.name) << c.what;
}

TEST(RenameRules, PromptOfANameThatIsNotUtf8) {
    const std::string R = "\xEF\xBF\xBD";
    const std::string stem = "scan\xFF\xFE";
    std::vector<std::string> asked, accepted;
    const PromptRequest r = RenameRules::Request(
        stem, ".png",
        [&](const std::string& t) -> std::optional<std::string> {
            asked.push_back(t);
            return std::nullopt;
        },
        [&](const std::string& t) { accepted.push_back(t); });
    const struct {
        std::string typed;
        std::optional<std::string> refusal;
        const char* name;  // what the caller's check and accept receive; null when refused
    } cases[] = {
        {"scan" + R + R, std::nullopt, "scan\xFF\xFE"},
        {"new " + R + R, std::nullopt, "new \xFF\xFE"},
        {"scan" + R + R + R, RenameRules::kUnreadableAdded, nullptr},
        {"scan" + R + R + ".", "A name cannot start with a space or end with a dot or a space.",
         nullptr},
    };
    for (const auto& c : cases) {
        asked.clear();
        accepted.clear();
        EXPECT_EQ(r.Check(c.typed), c.refusal) << c.typed;
        if (!c.refusal) r.Accept(c.typed);  // the prompt accepts only what its check passed
        const std::vector<std::string> expected =
            c.name ? std::vector<std::string>{c.name} : std::vector<std::string>{};
        EXPECT_EQ(asked, expected) << c.typed;
        EXPECT_EQ(accepted, expected) << c.typed;
    }
    // Even when asked to, a text that makes no name is never passed on.
    r.Accept("scan" + R + R + R);
    EXPECT_TRUE(accepted.empty());

    // 199 odd bytes show as 597 bytes, but the name on disk is what must fit.
    std::string odd, shownOdd;
    for (int i = 0; i < 199; ++i) {
        odd += "\xFF";
        shownOdd += R;
    }
    const PromptRequest longer = RenameRules::Request(odd, ".png", nullptr, nullptr);
    EXPECT_EQ(longer.Check(shownOdd + "x"), std::nullopt);
    EXPECT_EQ(longer.Check(shownOdd + "xy"), "That name is too long.");  // 201 units
}

// [SECTION] Picture limits

TEST(PictureLimits, TooLargeTable) {
    struct Case {
        int64_t w, h;
        bool tooLarge;
    };
    for (const Case c : {Case{16384, 16384, false}, Case{16385, 1, true}, Case{1, 16385, true},
                         Case{0, 0, false}, Case{2147483647, 1, true}})
        EXPECT_EQ(PictureLimits::TooLarge(c.w, c.h), c.tooLarge) << c.w << " x " << c.h;
}

TEST(PictureLimits, Texts) {
    EXPECT_EQ(PictureLimits::Refusal(20000, 10000),
              "This picture is 20000 x 10000; Lumora 1.0 can save and edit pictures up to 16384 "
              "pixels on a side.");
    EXPECT_EQ(PictureLimits::PasteRefusal(16385, 2),
              "The pasted picture is 16385 x 2; Lumora can show pictures up to 16384 pixels on a "
              "side.");
}

TEST(PictureLimits, RefusalForCountsTheStoredSize) {
    const DecodedImage reduced(std::vector<uint8_t>(4 * 4 * 4), ImageInfo{}, 4, 4, 20000, 10000);
    EXPECT_EQ(PictureLimits::RefusalFor(reduced), PictureLimits::Refusal(20000, 10000));
    const DecodedImage fits(std::vector<uint8_t>(4 * 4 * 4), ImageInfo{}, 4, 4, 16384, 16384);
    EXPECT_EQ(PictureLimits::RefusalFor(fits), std::nullopt);
}

TEST(PictureLimits, PngSizeTable) {
    const std::vector<uint8_t> good = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                       'I',  'H', 'D', 'R', 0,    0,    0x40, 0x01, 0, 0, 0, 7};
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<PictureSize> expected;
    };
    std::vector<uint8_t> wide = good;
    wide[16] = 0x80;
    wide[17] = wide[18] = wide[19] = 0;
    std::vector<uint8_t> notIhdr = good;
    notIhdr[12] = 'i';
    std::vector<uint8_t> badSignature = good;
    badSignature[1] = 'p';
    const Case cases[] = {
        {"header", good, PictureSize{16385, 7}},
        {"23 bytes", std::vector<uint8_t>(good.begin(), good.end() - 1), std::nullopt},
        {"empty", {}, std::nullopt},
        {"top bit", wide, PictureSize{2147483647, 7}},
        {"first chunk not IHDR", notIhdr, std::nullopt},
        {"not a PNG", badSignature, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PictureLimits::PngSize(c.bytes), c.expected) << c.what;
}

}  // namespace
}  // namespace lumora
