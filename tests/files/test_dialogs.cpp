// The file dialogs and the desktop verbs: filter texts turned into choosers' patterns, a fake
// zenity on PATH that records the arguments it gets (hostile names arrive as one argument each),
// the fall-through to the fallback without zenity or a session bus, and Reveal's xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browse/Decoding.h"
#include "files/Dialogs.h"
#include "files/ShellOps.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

TEST(Dialogs, FilterTextsBecomePatterns) {
    using namespace std::string_literals;
    const std::string filter = "PNG picture\0*.png\0Pictures\0*.jpg;*.JPEG\0All files\0*.*\0"s;
    const std::vector<FileFilter> expected = {
        {"PNG picture", {"*.png"}}, {"Pictures", {"*.jpg", "*.JPEG"}}, {"All files", {"*.*"}}};
    EXPECT_EQ(Dialogs::ParseFilter(filter), expected);
    EXPECT_TRUE(Dialogs::ParseFilter("").empty());
    EXPECT_TRUE(Dialogs::ParseFilter("Only a name"s).empty());
    EXPECT_EQ(Dialogs::ParseFilter("A\0*.a\0\0B\0*.b\0"s),
              (std::vector<FileFilter>{{"A", {"*.a"}}}));

    EXPECT_EQ(Dialogs::AnyCase("*.jpg"), "*.[jJ][pP][gG]");
    EXPECT_EQ(Dialogs::AnyCase("*.JP2"), "*.[jJ][pP]2");
    EXPECT_EQ(Dialogs::AnyCase("*.*"), "*");

    const std::pair<const char*, const char*> names[] = {
        {"/a/b", "/a/b.png"},     {"/a/b.webp", "/a/b.webp"},
        {"/a.d/b", "/a.d/b.png"}, {"/a/.hidden", "/a/.hidden.png"},
        {"b", "b.png"},
    };
    for (const auto& [in, out] : names)
        EXPECT_EQ(Dialogs::WithDefaultExtension(in, ".png"), out) << in;
    EXPECT_EQ(Dialogs::WithDefaultExtension("/a/b", ""), "/a/b");
}

TEST(Dialogs, OpenDialogFilterReadsAsTwoFilters) {
    const std::vector<FileFilter> filters = Dialogs::ParseFilter(Decoding::DialogFilter());
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].Name, "Pictures");
    EXPECT_NE(std::find(filters[0].Patterns.begin(), filters[0].Patterns.end(), "*.png"),
              filters[0].Patterns.end());
    EXPECT_EQ(filters[1], (FileFilter{"All files", {"*.*"}}));
}

// A private PATH, session bus and runtime folder for one test; restored afterwards.
class DesktopWorld : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::lumora::test::TempPath("lumora-dialogs-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/bin");
        fs::create_directories(root_ + "/run");
        // Only our fakes and the shell they need; no bus, so the portal is unavailable.
        env_.emplace_back("PATH", root_ + "/bin:/usr/bin:/bin");
        env_.emplace_back("DBUS_SESSION_BUS_ADDRESS", nullptr);
        env_.emplace_back("XDG_RUNTIME_DIR", root_ + "/run");
        // No display: an installed zenity cannot show anything here. The tests of the fake
        // zenity name one.
        env_.emplace_back("DISPLAY", nullptr);
        env_.emplace_back("WAYLAND_DISPLAY", nullptr);
        Dialogs::SetFallback(nullptr);
    }
    void TearDown() override {
        env_.clear();
        Dialogs::SetFallback(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A program on the private PATH that records its arguments (NUL-separated) in <name>.args,
    // prints `answer` and exits with `code`.
    void Fake(const std::string& name, const std::string& answer, int code) {
        const std::string script = root_ + "/bin/" + name;
        std::ofstream f(script);
        f << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << root_ << "/" << name << ".args'\n"
          << "printf '%s' '" << answer << "'\nexit " << code << "\n";
        f.close();
        ::chmod(script.c_str(), 0755);
    }

    std::vector<std::string> Args(const std::string& name) {
        std::ifstream f(root_ + "/" + name + ".args", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\0') {
                args.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        return args;
    }

    std::string root_;
    std::deque<test::ScopedEnv> env_;  // one guard per variable, each named once
};

TEST_F(DesktopWorld, ZenitySaveGetsEveryNameAsOneArgument) {
    using namespace std::string_literals;
    const test::ScopedEnv display("DISPLAY", ":0");
    Fake("zenity", "/tmp/out/picture\n", 0);
    const std::string hostile = "it's \"$(touch " + root_ + "/pwned)\"\nline two.png";
    const auto chosen = ShellOps::SaveFile(0, hostile, "PNG\0*.png\0All files\0*.*\0"s, "png");
    EXPECT_EQ(chosen, "/tmp/out/picture.png");
    const std::vector<std::string> expected = {"--file-selection",
                                               "--save",
                                               "--confirm-overwrite",
                                               "--filename=" + hostile,
                                               "--file-filter=PNG | *.[pP][nN][gG]",
                                               "--file-filter=All files | *"};
    EXPECT_EQ(Args("zenity"), expected);
    EXPECT_FALSE(fs::exists(root_ + "/pwned"));
}

TEST_F(DesktopWorld, ZenityCancelAndFolderPicker) {
    const test::ScopedEnv display("DISPLAY", ":0");
    Fake("zenity", "", 1);
    EXPECT_FALSE(ShellOps::SaveFile(0, "a.png", "", "png"));
    Fake("zenity", "/home/x/new folder\n", 0);
    EXPECT_EQ(ShellOps::PickFolder(0, "Pick a folder for \"batch\""), "/home/x/new folder");
    EXPECT_EQ(Args("zenity"), (std::vector<std::string>{"--file-selection", "--directory",
                                                        "--title=Pick a folder for \"batch\""}));
    // A start folder opens the chooser inside it.
    EXPECT_EQ(ShellOps::PickFolder(0, "x", "/home/x/pictures"), "/home/x/new folder");
    EXPECT_EQ(Args("zenity"),
              (std::vector<std::string>{"--file-selection", "--directory", "--title=x",
                                        "--filename=/home/x/pictures/"}));
    // A zenity that fails to show (no display) chose nothing.
    Fake("zenity", "", 255);
    EXPECT_FALSE(ShellOps::PickFolder(0, "x"));
}

struct FakeFallback : IDialogs {
    int calls = 0;
    DialogAnswer PickFolder(Owner, const std::string&, const std::string&) override {
        ++calls;
        return {true, "/from/panel"};
    }
    DialogAnswer SaveFile(Owner, const std::string&, std::string_view,
                          const std::string&) override {
        ++calls;
        return {true, std::nullopt};
    }
};

TEST_F(DesktopWorld, WithoutZenityOrPortalTheFallbackAnswers) {
    // A zenity with no display to show on ends as a cancel would: it is never asked then.
    Fake("zenity", "/not/asked\n", 1);
    EXPECT_FALSE(ShellOps::PickFolder(0, "x"));
    auto fallback = std::make_shared<FakeFallback>();
    Dialogs::SetFallback(fallback);
    EXPECT_EQ(ShellOps::PickFolder(0, "x"), "/from/panel");
    EXPECT_FALSE(ShellOps::SaveFile(0, "a.png", "", "png"));
    EXPECT_EQ(fallback->calls, 2);
    EXPECT_FALSE(fs::exists(root_ + "/zenity.args"));
}

// Collects what a desktop request came to; the answer may come from another thread, even after
// a failed test has moved on, so the answers live as long as the last sink.
class Outcomes {
public:
    ShellOps::Outcome Sink() {
        return [state = state_](std::optional<std::string> failure) {
            std::lock_guard lock(state->lock);
            state->answers.push_back(std::move(failure));
        };
    }
    // The answers once one came, or after 10 s.
    std::vector<std::optional<std::string>> Wait() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A second answer would be a fault: give it a moment to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard lock(state_->lock);
        return state_->answers;
    }
    bool Empty() {
        std::lock_guard lock(state_->lock);
        return state_->answers.empty();
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::optional<std::string>> answers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(DesktopWorld, RevealOpensTheFolderWithoutAFileManager) {
    fs::create_directories(root_ + "/pics dir");
    const std::string file = root_ + "/pics dir/a b.png";
    {
        // Without xdg-open as well, nothing can show it: the caller is told what is missing.
        const test::ScopedEnv fakesOnly("PATH", root_ + "/bin");
        Outcomes told;
        ShellOps::Reveal(file, told.Sink());
        EXPECT_EQ(told.Wait(), (std::vector<std::optional<std::string>>{ShellOps::kNoFileManager}));
    }
    // xdg-open's exit code decides: only 0 is done; "no method available" (3) and the rest
    // are told in a sentence.
    const std::string prefix = "Could not show the file in its folder: ";
    const struct {
        int code;
        std::optional<std::string> told;
    } cases[] = {
        {0, std::nullopt},
        {3, prefix + "xdg-open found no program on this desktop that opens it."},
        {4, prefix + "the program xdg-open started for it failed."},
        {9, prefix + "xdg-open ended with code 9."},
    };
    for (const auto& c : cases) {
        Fake("xdg-open", "", c.code);
        Outcomes told;
        ShellOps::Reveal(file, told.Sink());
        EXPECT_EQ(told.Wait(), (std::vector<std::optional<std::string>>{c.told})) << c.code;
        EXPECT_EQ(Args("xdg-open"), (std::vector<std::string>{root_ + "/pics dir"})) << c.code;
    }
    // Without a portal there is no chooser, and the caller is told so.
    Outcomes chooser;
    ShellOps::OpenWith(0, file, chooser.Sink());
    EXPECT_EQ(chooser.Wait(), (std::vector<std::optional<std::string>>{ShellOps::kNoChooser}));
}

TEST_F(DesktopWorld, XdgOpenWaitsForTheToolInTheBackground) {
    // A tool that goes on until the test lets it end: the call returns before that, and the
    // answer comes when the tool ends.
    const std::string script = root_ + "/bin/xdg-open";
    const std::string go = root_ + "/go";
    std::ofstream(script) << "#!/bin/sh\nfor i in $(seq 100); do [ -e '" << go
                          << "' ] && exit 3; sleep 0.1; done\nexit 0\n";
    ::chmod(script.c_str(), 0755);
    Outcomes told;
    ShellOps::XdgOpen("https://example.org/", "Could not open the browser", told.Sink());
    EXPECT_TRUE(told.Empty());
    std::ofstream(go) << "";
    EXPECT_EQ(told.Wait(),
              (std::vector<std::optional<std::string>>{
                  "Could not open the browser: xdg-open found no program on this desktop that "
                  "opens it."}));
    fs::remove(script);
    {
        const test::ScopedEnv fakesOnly("PATH", root_ + "/bin");
        Outcomes missing;
        ShellOps::XdgOpen(root_, "Could not open the folder", missing.Sink());
        EXPECT_EQ(missing.Wait(),
                  (std::vector<std::optional<std::string>>{
                      "Could not open the folder: xdg-open (xdg-utils) is not installed."}));
    }
}

}  // namespace
}  // namespace lumora
