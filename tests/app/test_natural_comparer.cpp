// Natural name order and case folding: digits by value, case and accents after letters, the
// byte tie-break in UTF-16 order, names that are not UTF-8, and the POSIX locale names.
#include <gtest/gtest.h>

#include <string>

#include "browse/FoldCase.h"
#include "browse/NaturalComparer.h"

using namespace lumora;

namespace {

struct Pair {
    std::string x, y;
    int sign;
};

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

TEST(NaturalComparer, OrdersThePairsOfTheTable) {
    const Pair table[] = {
        {"img2.png", "img10.png", -1},
        {"a1.jpg", "a01.jpg", 1},  // same value: the bytes decide ("0" < "1"), never 0
        {"photo (9).jpg", "photo (10).jpg", -1},
        {"b2.jpg", "B10.jpg", -1},  // case does not beat the number
        {"B1.jpg", "b2.jpg", -1},
        {"IMG2.png", "img2.png", -1},  // case only: upper first, as UTF-16 code units order
        {"c.jpg", "č.jpg", -1},
        {"č.jpg", "d.jpg", -1},
        {"ąžuolas.png", "Img1.JPG", -1},
        {"100% #1.png", "a.png", -1},
        {"z.jpg", "фото.jpg", -1},
        {"same.jpg", "same.jpg", 0},
        {"x99999999999999999999.jpg", "x100000000000000000000.jpg", -1},  // past 64 bits
    };
    for (const Pair& p : table) {
        EXPECT_EQ(p.sign, Sign(NaturalComparer::Compare(p.x, p.y))) << p.x << " vs " << p.y;
        EXPECT_EQ(-p.sign, Sign(NaturalComparer::Compare(p.y, p.x))) << p.y << " vs " << p.x;
        // A listing compares keys, then the tie-break: it must give the same answer.
        int k = Sign(NaturalComparer::Key(p.x).compare(NaturalComparer::Key(p.y)));
        if (k == 0) k = NaturalComparer::Ordinal(p.x, p.y);
        EXPECT_EQ(p.sign, k) << p.x << " vs " << p.y << " by key";
    }
}

TEST(NaturalComparer, NullsAndTheSameObject) {
    const std::string a = "a.jpg";
    EXPECT_LT(NaturalComparer::Compare(nullptr, &a), 0);
    EXPECT_GT(NaturalComparer::Compare(&a, nullptr), 0);
    EXPECT_EQ(0, NaturalComparer::Compare(static_cast<const std::string*>(nullptr), nullptr));
    EXPECT_EQ(0, NaturalComparer::Compare(&a, &a));
}

TEST(NaturalComparer, OrdinalFollowsUtf16CodeUnits) {
    // U+1F600 is a surrogate pair (D83D DE00), below U+FF21 in UTF-16 though above it as a
    // code point; below U+D7FF ordinary code point order holds.
    EXPECT_LT(NaturalComparer::Ordinal("\xF0\x9F\x98\x80", "\xEF\xBC\xA1"), 0);
    EXPECT_GT(NaturalComparer::Ordinal("\xF0\x9F\x98\x80", "\xED\x9F\xBF"), 0);
    EXPECT_LT(NaturalComparer::Ordinal("A", "a"), 0);
    EXPECT_LT(NaturalComparer::Ordinal("a", "ab"), 0);
    EXPECT_EQ(0, NaturalComparer::Ordinal("ž", "ž"));
    // Bytes that are not UTF-8 sort after every character and still never tie.
    EXPECT_GT(NaturalComparer::Ordinal("\xFF", "\xF4\x8F\xBF\xBF"), 0);
    EXPECT_NE(0, NaturalComparer::Ordinal("\xC3", "\xC4"));
}

TEST(NaturalComparer, NamesThatAreNotUtf8GetAKeyAndAnOrder) {
    const std::string bad = "img\xFF.jpg";
    EXPECT_FALSE(NaturalComparer::Key(bad).empty());
    EXPECT_EQ(NaturalComparer::Key(bad), NaturalComparer::Key("img\xEF\xBF\xBD.jpg"));
    EXPECT_NE(0, NaturalComparer::Compare(bad, "img\xEF\xBF\xBD.jpg"));
    EXPECT_NE(0, NaturalComparer::Compare(bad, "img\xFE.jpg"));
}

TEST(NaturalComparer, LocaleFromPosixNames) {
    const std::pair<const char*, const char*> table[] = {
        {"cs_CZ.UTF-8", "cs_CZ"},
        {"lt_LT.UTF-8@euro", "lt_LT"},
        {"de_DE@euro", "de_DE"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"en", "en"},
    };
    for (const auto& [posix, icu] : table)
        EXPECT_EQ(icu, NaturalComparer::LocaleFromPosix(posix)) << posix;
}

TEST(FoldCase, AsciiUnicodeAndForeignBytes) {
    const std::pair<std::string, std::string> table[] = {
        {"/Photos/IMG2.JPG", "/photos/img2.jpg"},
        {"ĄŽUOLAS.PNG", "ąžuolas.png"},
        {"ФОТО.jpg", "фото.jpg"},
        {"Straße", "straße"},  // simple folding: ß stays one code point
        {"ΣΑΣ", "σασ"},
        {"a\xFF"
         "B",
         "a\xFF"
         "b"},  // not UTF-8: kept, the letters still folded
        {"", ""},
    };
    for (const auto& [in, out] : table)
        EXPECT_EQ(out, FoldCase(in)) << in;
}
