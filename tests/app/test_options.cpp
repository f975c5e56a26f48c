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

    o = Options::Parse({"-single", "convert"});  // one hyphen is a plain word
    EXPECT_EQ("-single", o.File.value_or(""));
    EXPECT_FALSE(o.Problem);
}

// The conventions of the command line: --help and -h ask for the usage, a word after "--" is
// always the picture, and a word that cannot mean what was typed is a fault that names it.
TEST(Options, HelpEndOfOptionsAndFaults) {
    const std::string seeHelp = " \"Lumora --help\" lists the options";
    const struct {
        std::vector<std::string> args;
        bool help;
        std::optional<std::string> file;
        std::optional<std::string> problem;
    } cases[] = {
        {{"--help"}, true, std::nullopt, std::nullopt},
        {{"a.png", "-h"}, true, "a.png", std::nullopt},
        {{"--", "-h"}, false, "-h", std::nullopt},
        {{"--", "--shot.png", "b.png"}, false, "--shot.png", std::nullopt},
        {{"--quiet", "--", "--"}, false, "--", std::nullopt},
        {{"--self-test", "--help", "--bogus"}, false, std::nullopt, std::nullopt},
        {{"--bogus", "a.png"},
         false,
         "a.png",
         "Lumora: unknown option --bogus." + seeHelp +
             "; a picture whose name begins with - goes after --."},
        {{"--shot=x.png"},
         false,
         std::nullopt,
         "Lumora: unknown option --shot=x.png." + seeHelp +
             "; a picture whose name begins with - goes after --."},
        {{"--shot"}, false, std::nullopt, "Lumora: --shot needs a file after it." + seeHelp + "."},
        {{"a.png", "--bench-decode"},
         false,
         "a.png",
         "Lumora: --bench-decode needs a file after it." + seeHelp + "."},
        {{"a.png", "--version"},
         false,
         "a.png",
         "Lumora: --version works only as the first word." + seeHelp + "."},
        {{"a.png", "--gpu-probe"},
         false,
         "a.png",
         "Lumora: --gpu-probe works only as the first word." + seeHelp + "."},
        // The first fault is the one told.
        {{"--x", "--y"},
         false,
         std::nullopt,
         "Lumora: unknown option --x." + seeHelp +
             "; a picture whose name begins with - goes after --."},
        // First, --gpu-probe takes its file, whatever it is, unless that is a switch.
        {{"--gpu-probe", "--odd.json"}, false, std::nullopt, std::nullopt},
        {{"--gpu-probe", "out.json", "a.png"}, false, "a.png", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args)
            line += "[" + a + "]";
        const Options o = Options::Parse(c.args);
        EXPECT_EQ(c.help, o.Help) << line;
        EXPECT_EQ(c.file, o.File) << line;
        EXPECT_EQ(c.problem, o.Problem) << line;
    }
    const Options probe = Options::Parse({"--gpu-probe", "--bench-decode", "a.jpg"});
    EXPECT_EQ("a.jpg", probe.BenchDecodeFile.value_or(""));
}

// The usage names every mode and the switches the parser reads itself, and each switch it lists
// is one the parser knows.
TEST(Options, UsageListsEverySwitch) {
    const std::string usage = Options::Usage();
    for (const char* word :
         {"--self-test", "--bench-decode FILE", "-h, --help", "  -- ", "Lumora convert",
          "Lumora --version", "Lumora --gpu-probe", "Lumora --release-sign"})
        EXPECT_NE(std::string::npos, usage.find(word)) << word;
    size_t from = 0;
    while ((from = usage.find("  --", from)) != std::string::npos) {
        const size_t end = usage.find_first_of(" \n", from + 2);
        const std::string word = usage.substr(from + 2, end - from - 2);
        from = end;
        if (word == "--" || word == "--self-test" || word == "--bench-decode") continue;
        const Options o = Options::Parse({word, "value"});
        EXPECT_FALSE(o.Problem) << word;
    }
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
