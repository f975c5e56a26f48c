// Command-line parsing: which words become the picture, the switches and the self-test
// report and filters.
#include <gtest/gtest.h>

#include "app/Program.h"
#include "startup/Options.h"

using namespace lumora;

TEST(Options, SelfTestReportAndFilters) {
    const struct {
        std::vector<std::string> args;
        std::optional<std::string> report;
        std::vector<std::string> filters;
    } cases[] = {
        {{"--self-test"}, std::nullopt, {}},
        {{"--self-test", "c:\\r.txt", "decode", "--quiet"}, "c:\\r.txt", {"decode", "--quiet"}},
        {{"--self-test", "decode"}, std::nullopt, {"decode"}},
        {{"--self-test", "R.TXT"}, std::nullopt, {"R.TXT"}},
        {{"--self-test", "out/r", "psd", "decode"}, "out/r", {"psd", "decode"}},
        {{"--self-test", "r.txt"}, "r.txt", {}},
    };
    for (const auto& c : cases) {
        Options o = Options::Parse(c.args);
        EXPECT_TRUE(o.RunSelfTest);
        EXPECT_EQ(c.report, o.SelfTestReport);
        EXPECT_EQ(c.filters, o.SelfTestFilters);
        EXPECT_FALSE(o.Quiet);  // nothing after --self-test is a switch
    }
}

TEST(Options, PictureAndSwitches) {
    Options o = Options::Parse({"a.png", "b.png", "-x", "--unknown"});
    EXPECT_EQ("a.png", o.File.value_or(""));

    o = Options::Parse({"--shot", "--quiet"});
    EXPECT_EQ("--quiet", o.Shot.value_or(""));
    EXPECT_FALSE(o.Quiet);

    o = Options::Parse({"--register", "--unregister"});
    EXPECT_EQ("unregister", o.ShellAction.value_or(""));
    o = Options::Parse({"--unregister", "--register"});
    EXPECT_EQ("register", o.ShellAction.value_or(""));

    o = Options::Parse({"--bench-out", "t.json", "a.png"});
    EXPECT_EQ("t.json", o.BenchOut.value_or(""));
    EXPECT_TRUE(o.Quiet);
    EXPECT_EQ("a.png", o.File.value_or(""));

    o = Options::Parse({"--shot"});  // a switch missing its value is ignored
    EXPECT_FALSE(o.Shot);
    EXPECT_FALSE(o.File);

    o = Options::Parse({"-single", "--version", "convert"});
    EXPECT_EQ("-single", o.File.value_or(""));
}

TEST(Options, BenchDecode) {
    const struct {
        std::vector<std::string> args;
        int32_t w, h;
        std::optional<std::string> out;
    } cases[] = {
        {{"--bench-decode", "a.jpg", "800", "600", "out.json"}, 800, 600, "out.json"},
        {{"--bench-decode", "a.jpg", "out.json"}, 0, 0, "out.json"},
        {{"--bench-decode", "a.jpg", "800", "x"}, 0, 0, "800"},
        {{"--bench-decode", "a.jpg", " +800 ", "-6"}, 800, -6, std::nullopt},
        {{"--bench-decode", "a.jpg", "--quiet"}, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        Options o = Options::Parse(c.args);
        EXPECT_EQ("a.jpg", o.BenchDecodeFile.value_or(""));
        EXPECT_EQ(c.w, o.BenchDecodeMaxWidth);
        EXPECT_EQ(c.h, o.BenchDecodeMaxHeight);
        EXPECT_EQ(c.out, o.BenchDecodeOut);
    }
}

TEST(Program, FailureCountBecomesExitCode) {
    EXPECT_EQ(0, Program::ExitCodeFromFailures(0));
    EXPECT_EQ(7, Program::ExitCodeFromFailures(7));
    EXPECT_EQ(255, Program::ExitCodeFromFailures(255));
    EXPECT_EQ(255, Program::ExitCodeFromFailures(256));
    EXPECT_EQ(255, Program::ExitCodeFromFailures(100000));
}
