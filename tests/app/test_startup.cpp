// Start-up timing: numbers with one decimal and a point in every locale, the timing file's
// compact JSON, and a process clock that starts near zero.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>

#include "startup/Startup.h"

using namespace lumora;

TEST(Startup, NumbersHaveOneDecimalAndAPointInAnyLocale) {
    // A decimal-comma locale where the machine has one; the C locale otherwise.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.04, "0.0"}, {1234.56, "1234.6"},   {123.4, "123.4"}, {-2.26, "-2.3"},
                 {0.05, "0.1"}, {1e9, "1000000000.0"}, {0, "0.0"},       {0.0 / 0.0, "0.0"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.text, Startup::Number(c.value)) << c.value;
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Startup, BenchJsonIsCompactWithMarksInOrderAndEscapedStrings) {
    EXPECT_EQ("{\"firstFrameMs\":12.3,\"adapter\":\"\",\"marks\":{}}",
              Startup::BenchJson(12.34, "", {}));
    EXPECT_EQ(
        "{\"firstFrameMs\":99.0,\"adapter\":\"GPU \\\"X\\\" \\\\ \\u000a\",\"marks\":"
        "{\"main\":1.0,\"window\":20.5,\"main\":30.0}}",
        Startup::BenchJson(99, "GPU \"X\" \\ \n", {{"main", 1}, {"window", 20.46}, {"main", 30}}));
}

TEST(Startup, MarksAndProcessClock) {
    const double now = Startup::MillisecondsSinceProcessStart();
    // The test binary started moments ago; 10 ms steps at the origin, never a boot-time offset.
    EXPECT_GE(now, -20.0);
    EXPECT_LT(now, 10 * 60 * 1000.0);
    Startup::Mark("first");
    Startup::Mark("second");
    const auto marks = Startup::AllMarks();
    ASSERT_GE(marks.size(), 2u);
    EXPECT_EQ("first", marks[marks.size() - 2].first);
    EXPECT_EQ("second", marks.back().first);
    EXPECT_LE(marks[marks.size() - 2].second, marks.back().second);

    const std::string path = ::testing::TempDir() + "lumora-bench-test.json";
    Startup::WriteBench(path, 5, "WARP");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(0u, text.str().rfind("{\"firstFrameMs\":5.0,\"adapter\":\"WARP\",\"marks\":{", 0));
    EXPECT_EQ(std::string::npos, text.str().find('\n'));
    std::remove(path.c_str());
    EXPECT_ANY_THROW(Startup::WriteBench("/nonexistent-folder/x.json", 1, ""));
}
