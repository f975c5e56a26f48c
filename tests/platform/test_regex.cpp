// The PCRE2 layer: replacement with and without a group, empty matches over multi-byte text,
// Unicode classes and case, literal escaping, and give-ups reported as errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/Regex.h"

namespace lumora {
namespace {

TEST(Regex, ReplacesEveryMatchLeftToRight) {
    struct Case {
        const char* pattern;
        unsigned flags;
        const char* text;
        int group;
        const char* expected;
    } cases[] = {
        {"b+", Regex::None, "abbcb", -1, "a[]c[]"},
        {"x(\\d+)y", Regex::None, "x12y x3y", 1, "[12] [3]"},
        {"(?<!\\w)é\\w*", Regex::IgnoreCase, "Été été", -1, "[] []"},
        {"\\s", Regex::None,
         "a\xC2\xA0"
         "b",
         -1, "a[]b"},  // Unicode white space
        {"z*", Regex::None, "\xC3\xA9\xC3\xA9", -1, "[]\xC3\xA9[]\xC3\xA9[]"},  // empty matches
        {"q", Regex::None, "none here", -1, "none here"},
    };
    for (const Case& c : cases) {
        const Regex re(c.pattern, c.flags);
        EXPECT_EQ(c.expected, re.Replace(c.text, "[", c.group, "]")) << c.pattern;
    }
}

TEST(Regex, CapturesEveryMatchOfOneGroup) {
    const Regex re("(?:id=|add\\()\"([a-z-]+)\"|(z)");
    EXPECT_EQ((std::vector<std::string>{"open", "save-as"}),
              re.Captures("id=\"open\" z add(\"save-as\")", 1));  // z: group 1 not taken
    EXPECT_EQ((std::vector<std::string>{"z"}), re.Captures("id=\"open\" z", 2));
    EXPECT_TRUE(re.Captures("nothing", 1).empty());
    EXPECT_EQ(3u, Regex("x*").Captures("\xC3\xA9\xC3\xA9", 0).size());  // empty matches advance
    EXPECT_THROW(re.Captures("\xff", 1), RegexError);
}

TEST(Regex, EscapedTextMatchesItself) {
    const std::string literal = "a.b*c(d)[e]\\f$^|?+{1}";
    const Regex re(Regex::Escape(literal));
    EXPECT_EQ("<>", re.Replace(literal, "<>"));
    EXPECT_FALSE(re.Search("aXb*c(d)[e]\\f$^|?+{1}"));
}

TEST(Regex, FailuresAreErrorsNotMisses) {
    EXPECT_THROW(Regex("(unclosed"), RegexError);
    Regex slow("(a+)+[bc]");
    slow.SetMatchLimit(1000);
    EXPECT_THROW(slow.Search(std::string(40, 'a') + "x"), RegexError);
    EXPECT_THROW(Regex("a").Replace("\xff", "x"), RegexError);  // not UTF-8
}

}  // namespace
}  // namespace lumora
