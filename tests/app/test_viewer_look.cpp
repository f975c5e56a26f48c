// The viewer window's look options, probe, histogram, info panel and compare, over a window made
// without a Win32 window.
#include <gtest/gtest.h>

#include "common/NumberText.h"
#include "viewer/ViewerWindow.h"

namespace lumora {
namespace {

// Pins the number marks so the texts do not depend on the machine's locale.
class MarksScope {
public:
    explicit MarksScope(NumberText::Marks marks) : marks_(std::move(marks)) {
        NumberText::SetForTesting(&marks_);
    }
    ~MarksScope() { NumberText::SetForTesting(nullptr); }

private:
    NumberText::Marks marks_;
};

TEST(ViewerBytes, Thresholds) {
    MarksScope c({".", ",", "\3"});
    const struct {
        int64_t n;
        const char* text;
    } cases[] = {{0, "0 bytes"},        {1023, "1023 bytes"},
                 {1024, "1 KB"},        {1536, "2 KB"},
                 {2560, "3 KB"},        {1'048'575, "1024 KB"},
                 {1'048'576, "1.0 MB"}, {1'572'864, "1.5 MB"},
                 {-5, "-5 bytes"},      {int64_t(5) << 40, "5242880.0 MB"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.text, ViewerWindow::Bytes(c.n)) << c.n;

    MarksScope german({",", ".", "\3"});
    EXPECT_EQ("1,5 MB", ViewerWindow::Bytes(1'572'864));
}

TEST(NumberTextTest, Forms) {
    MarksScope marks({",", " ", "\3"});
    EXPECT_EQ("0,500", NumberText::Fixed(0.5, 3));
    EXPECT_EQ("3", NumberText::Fixed(2.5, 0));
    EXPECT_EQ("0,0", NumberText::Fixed(-0.01, 1));  // no "-0,0"
    const struct {
        double v;
        int lo, hi;
        const char* text;
    } trimmed[] = {{0.5, 0, 1, "0,5"},   {-2, 0, 1, "-2"}, {1.5, 0, 1, "1,5"},  {1.1f, 1, 2, "1,1"},
                   {1.25, 1, 2, "1,25"}, {4, 1, 2, "4,0"}, {0.2f, 1, 2, "0,2"}, {-0.04, 0, 1, "0"}};
    for (const auto& t : trimmed)
        EXPECT_EQ(t.text, NumberText::Trimmed(t.v, t.lo, t.hi)) << t.v;
    const struct {
        int64_t v;
        const char* text;
    } grouped[] = {{0, "0"},
                   {999, "999"},
                   {1000, "1 000"},
                   {-1234567, "-1 234 567"},
                   {INT64_MIN, "-9 223 372 036 854 775 808"}};
    for (const auto& g : grouped)
        EXPECT_EQ(g.text, NumberText::Grouped(g.v)) << g.v;
    MarksScope indian({".", ",", "\3\2"});
    EXPECT_EQ("12,34,56,789", NumberText::Grouped(123456789));
}

}  // namespace
}  // namespace lumora
