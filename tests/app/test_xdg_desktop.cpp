// The shell integration on an XDG desktop: the mimeapps.list editor on messy files, the Exec
// quoting, the four class reads and the thumbnailer look-ups over fixture trees, and Apply
// from a registered store and back. Every test runs in a private HOME and XDG_* tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "decode/ImageDecoder.h"
#include "formats/DecodeFormats.h"
#include "shell/DesktopReader.h"
#include "shell/FileAssociations.h"
#include "shell/MemoryRegistry.h"
#include "shell/ThumbnailRegistration.h"
#include "shell/WindowsIntegration.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"
#include "xdg/DesktopEntry.h"
#include "xdg/MimeApps.h"
#include "xdg/MimePackage.h"
#include "xdg/XdgDesktop.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A private desktop: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_DATA_DIRS, XDG_CONFIG_DIRS and
// LUMORA_DATA all below one scratch folder; the old environment comes back afterwards.
class XdgTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::lumora::test::TempPath("lumora-xdg-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        env_.emplace_back("HOME", root_ + "/home");
        env_.emplace_back("XDG_DATA_HOME", Home());
        env_.emplace_back("XDG_CONFIG_HOME", Config());
        env_.emplace_back("XDG_DATA_DIRS", System());
        env_.emplace_back("XDG_CONFIG_DIRS", SystemConfig());
        env_.emplace_back("LUMORA_DATA", root_ + "/lumora");
        env_.emplace_back("XDG_CURRENT_DESKTOP", nullptr);
        fs::create_directories(root_ + "/home");
        // An executable that desktop entries can name.
        Write(Tool(), "#!/bin/sh\nexit 0\n");
        ::chmod(Tool().c_str(), 0755);
        RegistryView::SetReader(DesktopReader::Reader());
    }
    void TearDown() override {
        RegistryView::SetReader(RegistryView::BuiltIn());
        env_.clear();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::string Home() const { return root_ + "/share"; }
    std::string Config() const { return root_ + "/config"; }
    std::string System() const { return root_ + "/sys/share"; }
    std::string SystemConfig() const { return root_ + "/sys/xdg"; }
    std::string Tool() const { return root_ + "/bin/viewer"; }

    // An application entry that can open files, in the user's or the system's folder.
    void App(const std::string& id, bool system, const std::string& extra = "") {
        Write((system ? System() : Home()) + "/applications/" + id,
              "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + Tool() +
                  " %f\nTryExec=" + Tool() + "\n" + extra);
    }
    void Thumbnailer(const std::string& file, bool system, const std::string& types) {
        Write((system ? System() : Home()) + "/thumbnailers/" + file,
              "[Thumbnailer Entry]\nExec=" + Tool() + " %i %o\nMimeType=" + types + "\n");
    }

    std::string root_;

private:
    std::deque<test::ScopedEnv> env_;  // one guard per variable, each named once
};

// A file with everything a hand-edited list has: comments, blank lines, an unknown group,
// duplicate groups, a line without "=", CR line ends, a list without a final ";" and no final
// newline.
const char* const kMessy =
    "# my associations\n"
    "[Default Applications]\n"
    "image/jpeg=viewer.desktop\n"
    "odd line without equals\n"
    "\n"
    "[Something Else]\r\n"
    "image/png=keep.desktop;\r\n"
    "[Added Associations]\n"
    "image/png=gimp.desktop\n"
    "image/gif=gimp.desktop;\n"
    "[Default Applications]\n"
    "text/plain=editor.desktop;";

}  // namespace

// [SECTION] mimeapps.list editor

TEST(MimeAppsEditor, AddingAndRemovingOurIdGivesTheSameBytesBack) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"messy", kMessy},
        {"empty", ""},
        {"only a comment, no newline", "# nothing"},
        {"groups without our types", "[Added Associations]\ntext/plain=a.desktop;\n"},
        // An empty line and empty groups of the user's are never filled in, so they survive.
        {"empty line and groups", "[Added Associations]\nimage/png=\n[Default Applications]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xdg::MimeApps m = xdg::MimeApps::Parse(c.text);
        ASSERT_EQ(c.text, m.Text());
        for (const char* type : {"image/png", "image/gif", "image/webp"})
            m.Add(xdg::MimeApps::AddedGroup, type, "lumora.desktop");
        // A type another program opens: it is named ahead of us, and goes with our line.
        m.Add(xdg::MimeApps::AddedGroup, "image/jpeg", "lumora.desktop", "eog.desktop");
        for (const char* type : {"image/png", "image/webp"})
            if (!m.HasLine(xdg::MimeApps::DefaultGroup, type))
                m.Add(xdg::MimeApps::DefaultGroup, type, "lumora.desktop");
        EXPECT_NE(c.text, m.Text());
        const xdg::MimeApps added = xdg::MimeApps::Parse(m.Text());
        EXPECT_EQ(std::vector<std::string>{"lumora.desktop"},
                  added.Entries(xdg::MimeApps::DefaultGroup, "image/webp"));
        // The line GLib reads for png (the last one of the type) names us.
        const auto png = added.Effective(xdg::MimeApps::AddedGroup, "image/png");
        ASSERT_TRUE(png);
        EXPECT_EQ("lumora.desktop", png->back());
        EXPECT_EQ((std::vector<std::string>{"eog.desktop", "lumora.desktop"}),
                  added.Effective(xdg::MimeApps::AddedGroup, "image/jpeg"));
        xdg::MimeApps back = added;
        back.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {});
        back.RemoveExcept(xdg::MimeApps::DefaultGroup, "lumora.desktop", {});
        EXPECT_EQ(c.text, back.Text());
    }
}

TEST(MimeAppsEditor, EditsOnlyOurEntriesAndKeepsListedTypes) {
    xdg::MimeApps m = xdg::MimeApps::Parse(kMessy);
    m.Add(xdg::MimeApps::AddedGroup, "image/png", "lumora.desktop");
    m.Add(xdg::MimeApps::AddedGroup, "image/gif", "lumora.desktop");
    // Already listed: nothing changes.
    const std::string once = m.Text();
    m.Add(xdg::MimeApps::AddedGroup, "image/png", "lumora.desktop");
    EXPECT_EQ(once, m.Text());
    EXPECT_EQ((std::vector<std::string>{"gimp.desktop", "lumora.desktop"}),
              m.Entries(xdg::MimeApps::AddedGroup, "image/png"));
    // Keep png, drop gif: png stays listed, gif's line gets its old text back.
    m.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {"image/png"});
    EXPECT_NE(std::string::npos, m.Text().find("image/png=gimp.desktop;lumora.desktop\n"));
    EXPECT_NE(std::string::npos, m.Text().find("image/gif=gimp.desktop;\n"));
    // Another program's id is never removed, even when it sits in our kind of line.
    xdg::MimeApps other = xdg::MimeApps::Parse(
        "[Default Applications]\nimage/png=a.desktop;lumora.desktop;b.desktop\n");
    other.RemoveExcept(xdg::MimeApps::DefaultGroup, "lumora.desktop", {});
    EXPECT_EQ("[Default Applications]\nimage/png=a.desktop;b.desktop\n", other.Text());
    // A user's group whose one line we appended to looks like a line of ours naming another
    // program first; without our mark it is the user's, and their id stays.
    xdg::MimeApps user = xdg::MimeApps::Parse("[Added Associations]\nimage/png=user.desktop;\n");
    user.Add(xdg::MimeApps::AddedGroup, "image/png", "lumora.desktop");
    EXPECT_EQ("[Added Associations]\nimage/png=user.desktop;lumora.desktop;\n", user.Text());
    user.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {});
    EXPECT_EQ("[Added Associations]\nimage/png=user.desktop;\n", user.Text());
}

TEST(MimeAppsEditor, AGroupOurRemovalEmptiesGoes) {
    xdg::MimeApps m = xdg::MimeApps::Parse(
        "[Added Associations]\nimage/png=lumora.desktop;\n\n[Default Applications]\n"
        "image/png=lumora.desktop;\n# a comment keeps its group\n");
    m.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {});
    m.RemoveExcept(xdg::MimeApps::DefaultGroup, "lumora.desktop", {});
    EXPECT_EQ("[Default Applications]\n# a comment keeps its group\n", m.Text());
}

// What `gio mime image/gif other.desktop` leaves of a registered list: no comments (our mark is
// gone), one group of each name, and the id it set at the end of that type's line.
TEST(MimeAppsEditor, RecordedLinesGoWholeWhereverGLibMovedThem) {
    const std::string rewritten =
        "[Added Associations]\nimage/png=user.desktop;\nimage/jpeg=eog.desktop;lumora.desktop;\n"
        "image/gif=eog.desktop;lumora.desktop;other.desktop;\nimage/webp=lumora.desktop;\n\n"
        "[Default Applications]\nimage/gif=other.desktop\nimage/bmp=lumora.desktop;\n";
    const std::vector<std::string> added = {"image/jpeg=eog.desktop;lumora.desktop;",
                                            "image/gif=eog.desktop;lumora.desktop;",
                                            "image/webp=lumora.desktop;"};
    xdg::MimeApps m = xdg::MimeApps::Parse(rewritten);
    EXPECT_TRUE(m.HasLine(xdg::MimeApps::AddedGroup, "image/jpeg", "eog.desktop;lumora.desktop;"));
    EXPECT_FALSE(m.HasLine(xdg::MimeApps::AddedGroup, "image/gif", "eog.desktop;lumora.desktop;"));
    m.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {}, added);
    m.RemoveExcept(xdg::MimeApps::DefaultGroup, "lumora.desktop", {},
                   {"image/bmp=lumora.desktop;"});
    // Our lines go with the program they named first; the gif line the user changed is theirs
    // now and only loses our id.
    EXPECT_EQ(
        "[Added Associations]\nimage/png=user.desktop;\nimage/gif=eog.desktop;other.desktop;\n\n"
        "[Default Applications]\nimage/gif=other.desktop\n",
        m.Text());
    // Without a record only the mark could tell, and GLib dropped it.
    xdg::MimeApps unmarked = xdg::MimeApps::Parse(rewritten);
    unmarked.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {});
    EXPECT_NE(std::string::npos, unmarked.Text().find("\nimage/jpeg=eog.desktop;\n"));
    // A list from before the record: the marked group's lines are ours.
    const xdg::MimeApps marked = xdg::MimeApps::Parse(
        std::string("[Added Associations]\nimage/png=user.desktop;lumora.desktop;\n"
                    "[Added Associations]\n") +
        xdg::MimeApps::OwnMark +
        "\nimage/jpeg=eog.desktop;lumora.desktop;\nimage/gif=lumora.desktop;\n");
    EXPECT_EQ((std::vector<std::string>{"image/jpeg=eog.desktop;lumora.desktop;",
                                        "image/gif=lumora.desktop;"}),
              marked.MarkedLines(xdg::MimeApps::AddedGroup, "lumora.desktop"));
}

// With the record of our lines and of the user's lines we extended, a removal touches only
// those: any other line naming us is the user's choice and stays as written.
TEST(MimeAppsEditor, RemovalByTheRecordLeavesTheUsersOwnLinesAsWritten) {
    const std::string mark = xdg::MimeApps::OwnMark;
    const std::string users =
        "[Default Applications]\nimage/jpeg=lumora.desktop;\n"
        "image/gif=lumora.desktop;org.gnome.eog.desktop;\n"
        "[Added Associations]\nimage/webp=lumora.desktop;\n"
        "image/png=userview.desktop;\n";
    xdg::MimeApps m = xdg::MimeApps::Parse(users);
    // Ours: a whole line for bmp, and our id at the end of the user's png line.
    EXPECT_EQ("image/bmp=lumora.desktop;",
              m.Add(xdg::MimeApps::AddedGroup, "image/bmp", "lumora.desktop"));
    EXPECT_EQ(std::nullopt, m.Add(xdg::MimeApps::AddedGroup, "image/png", "lumora.desktop"));
    struct Case {
        const char* name;
        std::vector<std::string> keep;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"all of ours go", {}, users},
        {"a kept type keeps our id",
         {"image/png"},
         "[Default Applications]\nimage/jpeg=lumora.desktop;\n"
         "image/gif=lumora.desktop;org.gnome.eog.desktop;\n[Added Associations]\n"
         "image/webp=lumora.desktop;\nimage/png=userview.desktop;lumora.desktop;\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xdg::MimeApps removed = m;
        removed.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", c.keep,
                             {"image/bmp=lumora.desktop;"}, {"image/png"});
        removed.RemoveExcept(xdg::MimeApps::DefaultGroup, "lumora.desktop", c.keep, {}, {});
        EXPECT_EQ(c.expected, removed.Text());
    }
    // Without the record of extended lines every line naming us may be ours (the old rule).
    xdg::MimeApps old = xdg::MimeApps::Parse(users);
    old.RemoveExcept(xdg::MimeApps::DefaultGroup, "lumora.desktop", {}, {});
    EXPECT_EQ(std::string::npos, old.Text().find("image/jpeg"));
    // A recorded line the user changed since only loses our id.
    xdg::MimeApps changed = xdg::MimeApps::Parse("[Added Associations]\n" + mark +
                                                 "\nimage/bmp=lumora.desktop;other.desktop;\n");
    changed.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {},
                         {"image/bmp=lumora.desktop;"}, {});
    EXPECT_EQ("[Added Associations]\n" + mark + "\nimage/bmp=other.desktop;\n", changed.Text());
}

// A line of ours after the user's stands in for it (GLib reads the last line of a type) and
// goes again whole, in the one group of ours beside our other lines.
TEST(MimeAppsEditor, AnOwnLineStandsInForTheUsersLine) {
    const std::string users = "[Added Associations]\nimage/png=com.old.Removed.desktop;\n";
    xdg::MimeApps m = xdg::MimeApps::Parse(users);
    const std::string own =
        m.AddOwnLine(xdg::MimeApps::AddedGroup, "image/png",
                     {"com.old.Removed.desktop", "org.gnome.eog.desktop", "lumora.desktop"});
    EXPECT_EQ("image/png=com.old.Removed.desktop;org.gnome.eog.desktop;lumora.desktop;", own);
    const std::optional<std::string> gif =
        m.Add(xdg::MimeApps::AddedGroup, "image/gif", "lumora.desktop", "eog.desktop");
    ASSERT_TRUE(gif);
    EXPECT_EQ(
        users + "[Added Associations]\n" + xdg::MimeApps::OwnMark + "\n" + own + "\n" + *gif + "\n",
        m.Text());
    const xdg::MimeApps reread = xdg::MimeApps::Parse(m.Text());
    EXPECT_EQ((std::vector<std::string>{"com.old.Removed.desktop", "org.gnome.eog.desktop",
                                        "lumora.desktop"}),
              reread.Effective(xdg::MimeApps::AddedGroup, "image/png"));
    // A store from before the record finds it by the mark.
    EXPECT_EQ((std::vector<std::string>{own, *gif}),
              reread.MarkedLines(xdg::MimeApps::AddedGroup, "lumora.desktop"));
    xdg::MimeApps back = reread;
    back.RemoveExcept(xdg::MimeApps::AddedGroup, "lumora.desktop", {}, {own, *gif}, {});
    EXPECT_EQ(users, back.Text());
}

// Our mark opens each group we add; once none of our lines is left in it (removed by hand,
// say), the mark goes, and the header too when nothing else is left. The user's own comments
// and groups never go.
TEST(MimeAppsEditor, OurMarkAndEmptyGroupsGoOnceOurLinesAreGone) {
    const std::string mark = xdg::MimeApps::OwnMark;
    const std::vector<std::string> own = {"image/png=lumora.desktop;"};
    struct Case {
        const char* name;
        std::string text, expected;
    };
    const std::vector<Case> cases = {
        {"both of our groups emptied by hand",
         "# mine\n[Added Associations]\ntext/plain=ed.desktop;\n[Added Associations]\n" + mark +
             "\n\n[Default Applications]\n" + mark + "\n",
         "# mine\n[Added Associations]\ntext/plain=ed.desktop;\n"},
        {"a line of the user's in our group",
         "[Added Associations]\n" + mark + "\ntext/x-foo=bar.desktop;\n",
         "[Added Associations]\ntext/x-foo=bar.desktop;\n"},
        {"one of our lines is left",
         "[Added Associations]\n" + mark + "\nimage/png=lumora.desktop;\n",
         "[Added Associations]\n" + mark + "\nimage/png=lumora.desktop;\n"},
        {"the user's empty group and comment",
         "[Added Associations]\n# my note\n[Default Applications]\n",
         "[Added Associations]\n# my note\n[Default Applications]\n"},
        {"our mark copied below a line of the user's",
         "[Added Associations]\ntext/x-foo=bar.desktop;\n" + mark + "\n",
         "[Added Associations]\ntext/x-foo=bar.desktop;\n" + mark + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xdg::MimeApps m = xdg::MimeApps::Parse(c.text);
        m.DropOwnMarks(xdg::MimeApps::AddedGroup, own);
        m.DropOwnMarks(xdg::MimeApps::DefaultGroup, own);
        EXPECT_EQ(c.expected, m.Text());
    }
}

// [SECTION] Entry texts

TEST(DesktopEntryText, ExecQuotesEveryPathSoNoneCanChangeTheCommand) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/lumora/Lumora", R"("/opt/lumora/Lumora")"},
        {"/opt/my apps/Lumora", R"("/opt/my apps/Lumora")"},
        {"/opt/a\"b/Lumora", R"("/opt/a\\"b/Lumora")"},
        {"/opt/$HOME/Lumora", R"("/opt/\\$HOME/Lumora")"},
        {"/opt/`id`/Lumora", R"("/opt/\\`id\\`/Lumora")"},
        {"/opt/a\\b/Lumora", R"("/opt/a\\\\b/Lumora")"},
        {"/opt/100%f/Lumora", R"("/opt/100%%f/Lumora")"},
        {"/opt/x;y/Lumora", R"("/opt/x;y/Lumora")"},
    };
    for (const auto& [path, quoted] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(quoted, xdg::QuoteExecArgument(path));
    }
    xdg::DesktopState s;
    s.Name = "Lumora";
    s.Comment = "A fast image viewer and converter.";
    s.Program = "/opt/my apps/Lumora";
    s.Types = {"image/png", "image/jpeg"};
    const std::string text = xdg::DesktopFileText(s);
    EXPECT_NE(std::string::npos, text.find("\nExec=\"/opt/my apps/Lumora\" %f\n"));
    EXPECT_NE(std::string::npos, text.find("\nTryExec=/opt/my apps/Lumora\n"));
    EXPECT_NE(std::string::npos, text.find("\nMimeType=image/png;image/jpeg;\n"));
}

// [SECTION] Class reads

TEST_F(XdgTree, ClassReadsFollowTheMimeAppsRules) {
    App("viewer.desktop", false);
    App("sysview.desktop", true);
    App("deskview.desktop", true);
    App("lumora.desktop", false);
    Write(Config() + "/mimeapps.list",
          "[Default Applications]\nimage/jpeg=viewer.desktop\nimage/png=lumora.desktop\n"
          "image/gif=missing.desktop;\n");
    Write(SystemConfig() + "/mimeapps.list",
          "[Default Applications]\nimage/webp=sysview.desktop\nimage/gif=sysview.desktop\n");
    Write(System() + "/applications/mimeapps.list",
          "[Default Applications]\nimage/tiff=sysview.desktop\n");
    const FileAssociations::ClassReads& r = FileAssociations::ProgramReads();

    struct Case {
        const char* ext;
        bool userChoice;
        std::optional<std::string> merged, machine;
    };
    const std::vector<Case> cases = {
        {".jpg", true, "viewer.desktop", std::nullopt},
        {".JPEG", true, "viewer.desktop", std::nullopt},
        {".png", false, "Lumora.Image", std::nullopt},          // our own line is no user choice
        {".gif", false, "sysview.desktop", "sysview.desktop"},  // an uninstalled id is passed
        {".webp", false, "sysview.desktop", "sysview.desktop"},
        {".tif", false, "sysview.desktop", "sysview.desktop"},
        {".bmp", false, std::nullopt, std::nullopt},
        {".unknown", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(c.userChoice, r.HasUserChoice(c.ext));
        EXPECT_EQ(c.merged, r.MergedDefault(c.ext));
        EXPECT_EQ(c.machine, r.MachineDefault(c.ext));
    }

    // A desktop-specific list comes before the plain one.
    Write(Config() + "/gnome-mimeapps.list",
          "[Default Applications]\nimage/jpeg=deskview.desktop\n");
    const test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_EQ(std::optional<std::string>("deskview.desktop"), r.MergedDefault(".jpg"));
}

TEST_F(XdgTree, CanOpenNeedsAWorkingApplicationEntry) {
    App("ok.desktop", true);
    App("hidden.desktop", true, "Hidden=true\n");
    Write(System() + "/applications/noexec.desktop", "[Desktop Entry]\nType=Application\nName=x\n");
    Write(
        System() + "/applications/moved.desktop",
        "[Desktop Entry]\nType=Application\nName=x\nExec=/gone/viewer %f\nTryExec=/gone/viewer\n");
    Write(System() + "/applications/link.desktop",
          "[Desktop Entry]\nType=Link\nName=x\nExec=" + Tool() + "\nURL=http://x\n");
    Write(System() + "/applications/vendor/nested.desktop",
          "[Desktop Entry]\nType=Application\nName=x\nExec=" + Tool() + "\n");
    Write(System() + "/applications/broken.desktop", "Type=Application\nExec=" + Tool() + "\n");
    const auto& canOpen = FileAssociations::ProgramReads().CanOpen;
    // A hidden entry still loads in GLib and opens what a list names it for.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ok.desktop", true},      {"hidden.desktop", true},  {"noexec.desktop", false},
        {"moved.desktop", false},  {"link.desktop", false},   {"vendor-nested.desktop", true},
        {"broken.desktop", false}, {"absent.desktop", false}, {"Lumora.Image", false},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(expected, canOpen(id));
    }
    App("lumora.desktop", false);
    EXPECT_TRUE(canOpen("Lumora.Image"));
}

// Which lines GLib's key-file reader rejects, making it read none of the user's list (each
// checked with `gio mime` on GLib 2.74): registering into such a list would open nothing.
TEST_F(XdgTree, TheUsersListIsReadAsGLibReadsIt) {
    struct Case {
        const char* line;
        bool readable;
    };
    const Case cases[] = {
        {"; a comment of another format", false},
        {"[]", false},
        {"[A]]", false},
        {"[a[b]", false},
        {"[a\tb]", false},
        {"=x", false},
        {"x[y=1", false},
        {"a]=1", false},
        {"a[de]x=1", false},
        {"x[d e]=1", false},
        {"  ;x=y", true},
        {"a b=c", true},
        {"a[de_DE.UTF-8@euro]=1", true},
        {"a[]=1", true},
        {" key =v", true},
        {"[ A ]", true},
        {"# ; anything", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Write(Config() + "/mimeapps.list",
              std::string("[Default Applications]\n") + c.line + "\nimage/png=viewer.desktop;\n");
        const std::optional<size_t> bad = xdg::Associations::Read().UserListBadLine();
        EXPECT_EQ(c.readable ? std::nullopt : std::optional<size_t>(2), bad);
    }
}

// [SECTION] Thumbnail handlers

TEST_F(XdgTree, LookUpAndOtherHandlerReadTheThumbnailers) {
    Thumbnailer("lumora.thumbnailer", false, "image/x-dds;image/x-tga;");
    Thumbnailer("aaa.thumbnailer", false, "image/x-targa;");
    Thumbnailer("sys.thumbnailer", true, "image/x-tga;image/vnd.adobe.photoshop;");
    Thumbnailer("lumora-thumbnailer.thumbnailer", true, "image/x-psd;image/vnd.radiance;");
    // A thumbnailer whose program is gone, or that has no command, serves nothing.
    Write(System() + "/thumbnailers/gone.thumbnailer",
          "[Thumbnailer Entry]\nTryExec=/gone/thumb\nExec=/gone/thumb %i %o\n"
          "MimeType=image/x-dds;image/vnd.radiance;\n");
    Write(System() + "/thumbnailers/noexec.thumbnailer",
          "[Thumbnailer Entry]\nMimeType=image/x-dds;image/vnd.radiance;\n");
    const std::string ours = ThumbnailRegistration::ClassId;
    using Opt = std::optional<std::string>;
    struct Case {
        const char* ext;
        Opt lookUp, other;
    };
    const std::vector<Case> cases = {
        {".dds", ours, std::nullopt},
        {".tga", Opt("aaa.thumbnailer"), Opt("sys.thumbnailer")},  // name order; aliases count
        {".hdr", std::nullopt, std::nullopt},  // the system's copy of ours is no other handler
        {".psd", Opt("sys.thumbnailer"), Opt("sys.thumbnailer")},
        {".PSB", Opt("sys.thumbnailer"), Opt("sys.thumbnailer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(c.lookUp, ThumbnailRegistration::LookUp(c.ext));
        EXPECT_EQ(c.other, ThumbnailRegistration::OtherHandler(c.ext));
    }
    // Another program's system thumbnailer is in effect for every type, not only PSD and PSB:
    // an entry of ours in the user's folder would push it aside.
    fs::remove(Home() + "/thumbnailers/aaa.thumbnailer");
    fs::remove(Home() + "/thumbnailers/lumora.thumbnailer");
    EXPECT_EQ(Opt("sys.thumbnailer"), ThumbnailRegistration::LookUp(".tga"));
    // The system's copy of ours under SystemFileAssociations is ours.
    fs::remove(System() + "/thumbnailers/sys.thumbnailer");
    EXPECT_EQ(Opt(ours), ThumbnailRegistration::LookUp(".psd"));
}

// A desktop's own list names the default only in its session; a removal hides an id for the
// parent types too.
TEST_F(XdgTree, DesktopListsCountInTheirOwnSessionOnly) {
    for (const char* id : {"sysview.desktop", "gnomeview.desktop", "kdeview.desktop"})
        App(id, true);
    Write(System() + "/applications/mimeinfo.cache",
          "[MIME Cache]\nimage/png=sysview.desktop;\nimage/x-parent=sysview.desktop;\n");
    Write(SystemConfig() + "/gnome-mimeapps.list",
          "[Default Applications]\nimage/png=gnomeview.desktop\n");
    Write(Home() + "/applications/kde-mimeapps.list",
          "[Default Applications]\nimage/png=kdeview.desktop\n");
    // GLib asks for lower-cased names only: no session reads this one.
    Write(Config() + "/XFCE-mimeapps.list", "[Default Applications]\nimage/png=gone.desktop\n");
    Write(System() + "/mime/subclasses", "image/x-child image/x-parent\n");
    Write(Config() + "/mimeapps.list", "[Removed Associations]\nimage/x-child=sysview.desktop;\n");
    const test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");

    const xdg::Associations a = xdg::Associations::Read();
    using Session = xdg::Associations::Session;
    EXPECT_EQ((std::vector<Session>{{"gnome"}, {}, {"kde"}}), a.Sessions());
    auto in = [&](const Session& s, const std::string& type) {
        const auto found = a.DefaultIn(s, type, xdg::Associations::Scope::All);
        return found ? found->Id : std::string();
    };
    EXPECT_EQ("gnomeview.desktop", in({"gnome"}, "image/png"));
    EXPECT_EQ("kdeview.desktop", in({"kde"}, "image/png"));
    EXPECT_EQ("sysview.desktop", in({}, "image/png"));
    // Folder by folder, then the session's names within a folder: the system's config folder
    // comes before the user's applications folder.
    EXPECT_EQ("gnomeview.desktop", in({"kde", "gnome"}, "image/png"));
    EXPECT_EQ("gnomeview.desktop", a.DefaultOf("image/png", xdg::Associations::Scope::All)->Id);
    EXPECT_EQ("", in({}, "image/x-child"));
    EXPECT_EQ("sysview.desktop", in({}, "image/x-parent"));
}

// [SECTION] Apply

TEST_F(XdgTree, ApplyWritesOurFilesAndLinesAndTakesThemBackExactly) {
    App("viewer.desktop", false);
    Write(Config() + "/mimeapps.list", kMessy);
    Thumbnailer("other.thumbnailer", false, "image/x-dds;");

    MemoryRegistry store;
    const std::string program = root_ + "/opt/my apps/Lumora";
    const std::vector<std::string> exts = {".jpg", ".png", ".webp", ".dds", ".tga", ".psd"};
    const auto claimed =
        FileAssociations::Register(store, program, exts, &FileAssociations::IsUnowned);
    // kMessy has a line that is no key, group or comment: GLib reads none of the file, so its
    // jpeg line is no default in effect and .jpg is unowned (the line itself stays, below).
    EXPECT_EQ((std::vector<std::string>{".jpg", ".png", ".webp", ".dds", ".tga", ".psd"}), claimed);
    const auto handled = ThumbnailRegistration::Register(
        store, root_ + "/opt/my apps/lumora_thumbs.so",
        [](const std::string& e) { return ThumbnailRegistration::LookUp(e); });
    EXPECT_EQ(
        (std::vector<std::string>{".tga", ".icb", ".tpic", ".vda", ".vst", ".hdr", ".psd", ".psb"}),
        handled);
    // What each run leaves on record is handed to the next, as the registration keeps it.
    xdg::DesktopRecord record;
    auto apply = [&] {
        xdg::DesktopState state = DesktopReader::StateOf(store.Keys());
        state.Created = record.Created;
        state.Lines = record.Lines;
        record = xdg::Apply(state);
    };
    apply();

    const std::string entry = Read(xdg::DesktopFilePath());
    EXPECT_NE(std::string::npos, entry.find("\nName=Lumora\n"));
    EXPECT_NE(std::string::npos, entry.find("\nComment=A fast image viewer and converter.\n"));
    EXPECT_NE(std::string::npos, entry.find("\nExec=" + xdg::QuoteExecArgument(program) + " %f\n"));
    EXPECT_NE(std::string::npos, entry.find("\nTryExec=" + program + "\n"));
    EXPECT_NE(std::string::npos, entry.find("image/png;"));

    const xdg::MimeApps list = xdg::MimeApps::Load(xdg::MimeAppsPath());
    // The user's jpeg default stays; unowned types become ours.
    EXPECT_EQ(std::vector<std::string>{"viewer.desktop"},
              list.Entries(xdg::MimeApps::DefaultGroup, "image/jpeg"));
    EXPECT_EQ(std::vector<std::string>{"lumora.desktop"},
              list.Entries(xdg::MimeApps::DefaultGroup, "image/png"));
    EXPECT_EQ((std::vector<std::string>{"gimp.desktop", "lumora.desktop"}),
              list.Entries(xdg::MimeApps::AddedGroup, "image/png"));
    EXPECT_EQ(std::vector<std::string>{"lumora.desktop"},
              list.Entries(xdg::MimeApps::AddedGroup, "image/jpeg"));
    EXPECT_EQ(std::vector<std::string>{"editor.desktop"},
              list.Entries(xdg::MimeApps::DefaultGroup, "text/plain"));

    const std::string thumb = Read(xdg::ThumbnailerPath());
    const std::string tool = root_ + "/opt/my apps/lumora-thumbnailer";
    EXPECT_NE(std::string::npos, thumb.find("TryExec=" + tool + "\n"));
    EXPECT_NE(std::string::npos,
              thumb.find("Exec=" + xdg::QuoteExecArgument(tool) + " -s %s %i %o\n"));
    EXPECT_EQ(std::string::npos, thumb.find("image/x-dds"));  // another program's thumbnailer
    EXPECT_NE(std::string::npos, thumb.find("image/vnd.adobe.photoshop;"));

    // Applying again changes nothing.
    const std::string listText = Read(xdg::MimeAppsPath());
    apply();
    EXPECT_EQ(listText, Read(xdg::MimeAppsPath()));

    ThumbnailRegistration::Unregister(
        store, [](const std::string& e) { return ThumbnailRegistration::LookUp(e); });
    FileAssociations::Unregister(store, exts);
    apply();
    EXPECT_FALSE(fs::exists(xdg::DesktopFilePath()));
    EXPECT_FALSE(fs::exists(xdg::ThumbnailerPath()));
    EXPECT_EQ(std::string(kMessy), Read(xdg::MimeAppsPath()));
    EXPECT_TRUE(fs::exists(Home() + "/thumbnailers/other.thumbnailer"));
}

// The types of the formats this build decodes (with aliases, or main types only), in the
// format table's order; and every type of the formats it does not decode.
struct TableTypes {
    std::vector<std::string> All, Main, Undecoded;
};

TableTypes TypesOfTable() {
    TableTypes t;
    for (const DecodeFormat& f : DecodeFormats::All()) {
        for (std::string_view type : f.MimeTypes) {
            std::vector<std::string>& to = f.Decodes ? t.All : t.Undecoded;
            if (std::find(to.begin(), to.end(), type) == to.end()) to.emplace_back(type);
        }
        if (f.Decodes) t.Main.emplace_back(f.MimeTypes.front());
    }
    return t;
}

std::vector<std::string> EntryTypes(const std::string& entry) {
    const size_t at = entry.find("\nMimeType=");
    if (at == std::string::npos) return {};
    const size_t from = at + 10, end = entry.find('\n', from);
    std::vector<std::string> types;
    std::string line = entry.substr(from, end - from), one;
    for (char c : line) {
        if (c != ';') {
            one.push_back(c);
        } else if (!one.empty()) {
            types.push_back(one);
            one.clear();
        }
    }
    if (!one.empty()) types.push_back(one);
    return types;
}

// The desktop hears of exactly the types this build decodes: through the real registration,
// and from a store that an earlier build with more decoders filled with every known type.
TEST_F(XdgTree, OnlyTypesThisBuildDecodesAreClaimed) {
    const TableTypes table = TypesOfTable();
    ASSERT_FALSE(table.Main.empty());

    WindowsIntegration::Register(false, false);
    EXPECT_EQ(table.All, EntryTypes(Read(xdg::DesktopFilePath())));
    const xdg::MimeApps list = xdg::MimeApps::Load(xdg::MimeAppsPath());
    for (const std::string& type : table.Main) {
        EXPECT_EQ(std::vector<std::string>{"lumora.desktop"},
                  list.Entries(xdg::MimeApps::AddedGroup, type))
            << type;
        EXPECT_EQ(std::vector<std::string>{"lumora.desktop"},
                  list.Entries(xdg::MimeApps::DefaultGroup, type))
            << type;
    }
    for (const std::string& type : table.Undecoded) {
        EXPECT_TRUE(list.Entries(xdg::MimeApps::AddedGroup, type).empty()) << type;
        EXPECT_TRUE(list.Entries(xdg::MimeApps::DefaultGroup, type).empty()) << type;
    }
    WindowsIntegration::Unregister();
    EXPECT_FALSE(fs::exists(xdg::DesktopFilePath()));

    MemoryRegistry store;
    FileAssociations::Register(store, Tool(), ImageDecoder::OrderedExtensions(),
                               [](const std::string&) { return true; });
    const xdg::DesktopState state = DesktopReader::StateOf(store.Keys());
    EXPECT_EQ(table.All, state.Types);
    EXPECT_EQ(table.Main, state.OpenWithTypes);
    EXPECT_EQ(table.Main, state.DefaultTypes);
}

// Every entry below a folder (kind, path, link target) and every file's bytes.
std::string Snapshot(const std::string& folder) {
    std::vector<std::string> rows;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path p = it->path();
        const fs::file_status st = fs::symlink_status(p, ec);
        std::string row = p.lexically_relative(folder).string();
        if (fs::is_symlink(st))
            row += " -> " + fs::read_symlink(p, ec).string();
        else if (fs::is_directory(st))
            row += "/";
        else
            row += " = " + Read(p.string());
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows)
        out += r + "\n";
    return out;
}

// The registration and its undoing through the program's own commands: the user's lines
// naming us stay as written, a lumora.desktop the user edited stays (and is said), a list the
// desktop cannot read is refused, and nothing of ours stays in the data folder.
TEST_F(XdgTree, RegisteringKeepsWhatTheUserWroteAndUnregisteringLeavesNothing) {
    App("org.gnome.eog.desktop", true);
    Write(System() + "/applications/mimeinfo.cache",
          "[MIME Cache]\nimage/jpeg=org.gnome.eog.desktop;\nimage/png=org.gnome.eog.desktop;\n");
    const std::string users =
        "[Default Applications]\nimage/jpeg=lumora.desktop;\n"
        "image/gif=lumora.desktop;org.gnome.eog.desktop;\n[Added Associations]\n"
        "image/png=com.old.Removed.desktop;\nimage/webp=org.gnome.eog.desktop;\n";
    Write(Config() + "/mimeapps.list", users);
    const std::string data = root_ + "/lumora";

    EXPECT_TRUE(WindowsIntegration::Register(false, false).empty());
    const std::string registered = Read(xdg::MimeAppsPath());
    EXPECT_EQ(0u, registered.find(users.substr(0, users.find("[Added"))));
    // GLib reads the last png line: ours, after what was there.
    EXPECT_EQ((std::vector<std::string>{"com.old.Removed.desktop", "org.gnome.eog.desktop",
                                        "lumora.desktop"}),
              xdg::MimeApps::Parse(registered).Effective(xdg::MimeApps::AddedGroup, "image/png"));
    EXPECT_TRUE(fs::exists(data + "/registry.json"));

    // A menu editor renames the entry: it is the user's from now on.
    std::string entry = Read(xdg::DesktopFilePath());
    entry.replace(entry.find("\nName=Lumora\n"), 13, "\nName=My viewer\n");
    Write(xdg::DesktopFilePath(), entry);
    const std::vector<std::string> again = WindowsIntegration::Register(false, false);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(
        xdg::DesktopFilePath() + " was edited since Lumora wrote it; it was kept as you left it.",
        again[0]);
    EXPECT_EQ(entry, Read(xdg::DesktopFilePath()));
    EXPECT_EQ(registered, Read(xdg::MimeAppsPath()));

    EXPECT_EQ(again, WindowsIntegration::Unregister());
    EXPECT_EQ(entry, Read(xdg::DesktopFilePath()));
    EXPECT_EQ(users, Read(xdg::MimeAppsPath()));
    // The store and its lock went, and the data folder registering made for them.
    EXPECT_FALSE(fs::exists(data));

    // Settings in the data folder keep it, and the store beside them still goes.
    fs::remove(xdg::DesktopFilePath());
    Write(data + "/settings.json", "{}");
    WindowsIntegration::Register(false, false);
    WindowsIntegration::Unregister();
    EXPECT_EQ("{}", Read(data + "/settings.json"));
    EXPECT_FALSE(fs::exists(data + "/registry.json"));
    EXPECT_FALSE(fs::exists(data + "/registry.json.lock"));

    // A line GLib's reader rejects: refused before anything is written.
    const std::string broken = users + "; a comment of another format\n";
    Write(Config() + "/mimeapps.list", broken);
    const std::string before = Snapshot(root_);
    try {
        WindowsIntegration::Register(false, false);
        ADD_FAILURE() << "an unreadable list was registered into";
    } catch (const xdg::DesktopFileError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find(xdg::MimeAppsPath() +
                                                                " cannot be read by the desktop"));
    }
    EXPECT_EQ(before, Snapshot(root_));
}

// A type is named only where the desktop knows it: a type or alias of a system database, or one
// the MIME package defines. The alias image/x-MS-bmp is no image/x-ms-bmp to GLib.
TEST_F(XdgTree, OnlyTypesTheDesktopKnowsAreNamed) {
    auto database = [&](const std::string& types, const std::string& globs) {
        Write(System() + "/mime/types", types);
        Write(System() + "/mime/aliases", "image/x-bmp image/bmp\nimage/x-MS-bmp image/bmp\n");
        Write(System() + "/mime/globs2", globs);
    };
    database("image/bmp\nimage/png\n", "50:image/bmp:*.bmp\n");
    using Types = std::vector<std::string>;
    struct Case {
        const char* name;
        Types types, claimed, known;
    };
    const std::vector<Case> cases = {
        {"types and aliases of the database",
         {"image/bmp", "image/x-bmp"},
         {},
         {"image/bmp", "image/x-bmp"}},
        {"names the database lacks",
         {"image/x-ms-bmp", "image/x-hdr", "image/png"},
         {},
         {"image/png"}},
        {"Radiance, which the package defines", {"image/vnd.radiance"}, {}, {"image/vnd.radiance"}},
        {"JPEG XR unclaimed", {"image/jxr", "image/vnd.ms-photo"}, {}, {}},
        {"JPEG XR claimed",
         {"image/jxr", "image/vnd.ms-photo"},
         {"image/jxr"},
         {"image/jxr", "image/vnd.ms-photo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.known, xdg::KnownTypes(c.types, c.claimed));
    }

    // The entry and the lines leave the unknown name out; our line for it from an earlier
    // run goes.
    Write(Config() + "/mimeapps.list", std::string("[Added Associations]\n") +
                                           xdg::MimeApps::OwnMark +
                                           "\nimage/x-ms-bmp=lumora.desktop;\n");
    xdg::DesktopState s;
    s.Application = true;
    s.Name = "Lumora";
    s.Program = Tool();
    s.Types = {"image/bmp", "image/x-bmp", "image/x-ms-bmp"};
    s.OpenWithTypes = {"image/bmp", "image/x-ms-bmp"};
    s.DefaultTypes = {"image/x-ms-bmp"};
    s.Lines = std::vector<std::string>{"[Added Associations]image/x-ms-bmp=lumora.desktop;"};
    const xdg::DesktopRecord record = xdg::Apply(s);
    EXPECT_EQ((Types{"image/bmp", "image/x-bmp"}), EntryTypes(Read(xdg::DesktopFilePath())));
    EXPECT_EQ((std::vector<std::string>{"[Added Associations]image/bmp=lumora.desktop;"}),
              record.Lines);
    EXPECT_EQ(std::string::npos, Read(xdg::MimeAppsPath()).find("x-ms-bmp"));

    // The package defines Radiance only where the system lacks the type, and gives it the
    // .hdr name only where no system type has that name.
    struct Package {
        const char* name;
        std::string types, globs;
        bool defined, glob;
    };
    const std::vector<Package> packages = {
        {"the system lacks both", "image/png\n", "", true, true},
        {"the system has both", "image/vnd.radiance\n", "50:image/vnd.radiance:*.hdr\n", false,
         false},
        {"another type has the name", "application/x-other\n", "50:application/x-other:*.hdr\n",
         true, false},
    };
    for (const Package& p : packages) {
        SCOPED_TRACE(p.name);
        database(p.types, p.globs);
        const std::string text = xdg::MimePackageText({});
        EXPECT_EQ(p.defined,
                  text.find("<comment>Radiance HDR picture</comment>") != std::string::npos);
        EXPECT_EQ(p.glob, text.find("\"*.hdr\"") != std::string::npos);
        EXPECT_EQ(Types{"image/vnd.radiance"}, xdg::KnownTypes({"image/vnd.radiance"}, {}));
    }
    // Without any system database there is nothing to judge by: every type stays.
    fs::remove_all(System() + "/mime");
    EXPECT_EQ((Types{"image/x-ms-bmp", "image/png"}),
              xdg::KnownTypes({"image/x-ms-bmp", "image/png"}, {}));
}

// A registration the desktop refuses after the store was written leaves the home as it was: no
// store, no lock, none of the data folders made for them, none of the desktop files written
// before the step that refused (the list, the entry, the thumbnailer, the MIME package and what
// the database's rebuild wrote), and unregistering afterwards finds nothing to take back.
TEST_F(XdgTree, ARefusedRegistrationLeavesTheHomeAsItWas) {
    // The thumbnailer is written only where the plug-in and its command lie beside the program.
    const std::string program = WindowsIntegration::ProgramPath();
    const std::string bin = program.substr(0, program.rfind('/'));
    const bool thumbnails =
        fs::exists(bin + "/lumora_thumbs.so") && fs::exists(bin + "/lumora-thumbnailer");
    // A rebuild that stops half-way, as update-mime-database does on a full disk: some of the
    // database written, then an error.
    const std::string tools = root_ + "/tools";
    Write(tools + "/update-mime-database",
          "#!/bin/sh\nmkdir -p \"$1/image\" && echo x > \"$1/mime.cache\" && "
          "echo x > \"$1/image/vnd.radiance.xml\"\necho 'No space left on device' >&2\nexit 1\n");
    ::chmod((tools + "/update-mime-database").c_str(), 0755);
    struct Case {
        const char* name;
        bool byPermission;  // permissions do not stop root: such a case needs another user
        bool needsThumbnails;
        std::function<void()> setUp, tearDown;
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    std::optional<test::ScopedEnv> standIn;
    const std::vector<Case> cases = {
        // No folder can be made below a file, whoever runs it.
        {"the applications folder is a file", false, false,
         [&] { Write(Home() + "/applications", ""); }, [] {}},
        // Refused after the list and the entry were prepared.
        {"the thumbnailers folder is a file", false, true,
         [&] { Write(Home() + "/thumbnailers", ""); }, [] {}},
        {"the mime folder is a file", false, false, [&] { Write(Home() + "/mime", ""); }, [] {}},
        // Refused after the list, the entry, the thumbnailer and the package were in place.
        {"the MIME database's rebuild fails", false, false,
         [&] { standIn.emplace("PATH", tools + ":" + path); }, [&] { standIn.reset(); }},
        {"a read-only ~/.config", true, false,
         [&] {
             fs::create_directories(Config());
             ::chmod(Config().c_str(), 0555);
         },
         [&] { ::chmod(Config().c_str(), 0755); }},
        {"a thumbnailers folder the user may not write", true, true,
         [&] {
             fs::create_directories(Home() + "/thumbnailers");
             ::chmod((Home() + "/thumbnailers").c_str(), 0555);
         },
         [&] { ::chmod((Home() + "/thumbnailers").c_str(), 0755); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.byPermission && ::geteuid() == 0) continue;
        if (c.needsThumbnails && !thumbnails) {
            ADD_FAILURE() << "lumora_thumbs.so and lumora-thumbnailer are not beside " << program;
            continue;
        }
        for (const std::string& f : {Home(), Config(), root_ + "/new"})
            fs::remove_all(f);
        // A data folder whose parents are not there either.
        test::ScopedEnv data("LUMORA_DATA", root_ + "/new/deeper/Lumora");
        c.setUp();
        const std::string before = Snapshot(root_);
        EXPECT_THROW(WindowsIntegration::Register(false, false), std::exception);
        EXPECT_EQ(before, Snapshot(root_));
        WindowsIntegration::Unregister();
        EXPECT_EQ(before, Snapshot(root_));
        c.tearDown();
    }
}

// A list whose folder cannot be made is found out before anything else is written: no
// applications folder (nor entry) is left behind.
TEST_F(XdgTree, AListThatCannotBeWrittenStopsApplyBeforeAnyOtherWrite) {
    const xdg::Associations desktop = xdg::Associations::Read();
    Write(root_ + "/plain-file", "");
    test::ScopedEnv config("XDG_CONFIG_HOME", root_ + "/plain-file/config");
    xdg::DesktopState s;
    s.Application = true;
    s.Name = "Lumora";
    s.Program = Tool();
    s.Types = s.OpenWithTypes = {"image/png"};
    EXPECT_THROW(xdg::Apply(s, desktop), std::system_error);
    EXPECT_FALSE(fs::exists(Home() + "/applications"));
    EXPECT_FALSE(fs::exists(Home()));
}

// The rules by which our lines join the user's list: a table of small desktops, each judged
// with the same reading of GLib's rules the registration uses, then given back.
TEST_F(XdgTree, ApplyListsUsWithoutMovingAnyDefault) {
    const std::string type = "image/x-tga";
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool claimed;
        std::optional<std::vector<std::string>> line;  // our line for the type; none: no line
        std::string defaultAfter;                      // the default GLib gives afterwards
    };
    auto cache = [this](const std::string& text) {
        Write(System() + "/applications/mimeinfo.cache", "[MIME Cache]\n" + text + "\n");
    };
    using Ids = std::vector<std::string>;
    const std::vector<Case> cases = {
        {"another program in the system cache",
         [&] {
             App("sysview.desktop", true);
             cache("image/x-tga=sysview.desktop;");
         },
         false, Ids{"sysview.desktop", "lumora.desktop"}, "sysview.desktop"},
        {"a default for the type itself",
         [&] {
             App("sysview.desktop", true);
             Write(System() + "/applications/defaults.list",
                   "[Default Applications]\nimage/x-tga=sysview.desktop\n");
         },
         false, Ids{"lumora.desktop"}, "sysview.desktop"},
        {"a default for the parent type only",
         [&] {
             App("sysview.desktop", true);
             Write(System() + "/mime/subclasses", "image/x-tga image/x-parent\n");
             Write(System() + "/applications/defaults.list",
                   "[Default Applications]\nimage/x-parent=sysview.desktop\n");
         },
         false, Ids{"sysview.desktop", "lumora.desktop"}, "sysview.desktop"},
        {"a hidden program is still the default",
         [&] {
             App("hidden.desktop", true, "Hidden=true\n");
             cache("image/x-tga=hidden.desktop;");
         },
         false, Ids{"hidden.desktop", "lumora.desktop"}, "hidden.desktop"},
        // A program since uninstalled: ours at the end of that line would come first. A line
        // of our own stands in for it, naming the program in effect ahead of us.
        {"the user's line names only a program that is gone",
         [&] {
             App("sysview.desktop", true);
             cache("image/x-tga=sysview.desktop;");
             Write(Config() + "/mimeapps.list",
                   "[Added Associations]\nimage/x-tga=gone.desktop;\n");
         },
         false, Ids{"gone.desktop", "sysview.desktop", "lumora.desktop"}, "sysview.desktop"},
        {"the user's line names the program in effect",
         [&] {
             App("sysview.desktop", true);
             App("userview.desktop", false);
             cache("image/x-tga=sysview.desktop;");
             Write(Config() + "/mimeapps.list",
                   "[Added Associations]\nimage/x-tga=userview.desktop;\n");
         },
         false, Ids{"userview.desktop", "lumora.desktop"}, "userview.desktop"},
        {"the user removed us, though the store claims it",
         [&] {
             Write(Config() + "/mimeapps.list",
                   "[Removed Associations]\nimage/x-tga=lumora.desktop;\n");
         },
         true, std::nullopt, ""},
        // GLib takes removals from the plain list of every folder; an added line of ours in
        // the user's list would come first and undo each of them.
        {"the older list in the user's applications folder removed us",
         [&] {
             Write(Home() + "/applications/mimeapps.list",
                   "[Removed Associations]\nimage/x-tga=lumora.desktop;\n");
         },
         true, std::nullopt, ""},
        {"the system's configuration removed us (under an alias)",
         [&] {
             Write(System() + "/mime/aliases", "image/x-targa image/x-tga\n");
             Write(SystemConfig() + "/mimeapps.list",
                   "[Removed Associations]\nimage/x-targa=lumora.desktop;\n");
         },
         true, std::nullopt, ""},
        {"a system applications folder's list removed us",
         [&] {
             Write(System() + "/applications/mimeapps.list",
                   "[Removed Associations]\nimage/x-tga=lumora.desktop;\n");
         },
         false, std::nullopt, ""},
        // GLib refuses added and removed lines in a desktop's own list: it removes nothing.
        {"a desktop's own list removes us, in its session",
         [&] {
             Write(Config() + "/gnome-mimeapps.list",
                   "[Removed Associations]\nimage/x-tga=lumora.desktop;\n");
             ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
         },
         false, Ids{"lumora.desktop"}, "lumora.desktop"},
        {"GNOME's own list names the default, and the session is GNOME",
         [&] {
             App("sysview.desktop", true);
             App("gnomeview.desktop", true);
             cache("image/x-tga=sysview.desktop;");
             Write(SystemConfig() + "/gnome-mimeapps.list",
                   "[Default Applications]\nimage/x-tga=gnomeview.desktop\n");
             ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
         },
         false, Ids{"sysview.desktop", "lumora.desktop"}, "gnomeview.desktop"},
        {"nobody opens it", [] {}, false, Ids{"lumora.desktop"}, "lumora.desktop"},
        {"an empty list of the user's stays", [&] { Write(Config() + "/mimeapps.list", ""); }, true,
         Ids{"lumora.desktop"}, "lumora.desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : {Home(), Config(), root_ + "/sys"})
            fs::remove_all(f);
        ::unsetenv("XDG_CURRENT_DESKTOP");  // the fixture puts the old value back
        c.setUp();
        const std::string before = Snapshot(root_);
        xdg::DesktopState s;
        s.Application = true;
        s.Name = "Lumora";
        s.Program = Tool();
        s.Types = s.OpenWithTypes = {type};
        if (c.claimed) s.DefaultTypes = {type};
        const xdg::DesktopRecord record = xdg::Apply(s);

        const xdg::MimeApps list = xdg::MimeApps::Load(xdg::MimeAppsPath());
        const auto line = list.Effective(xdg::MimeApps::AddedGroup, type);
        EXPECT_EQ(c.line,
                  line && !line->empty() &&
                          std::find(line->begin(), line->end(), "lumora.desktop") != line->end()
                      ? line
                      : std::nullopt);
        const auto found = xdg::Associations::Read().DefaultOf(type, xdg::Associations::Scope::All);
        EXPECT_EQ(c.defaultAfter, found ? found->Id : std::string());
        // A type without our line is not in the entry's MimeType either.
        EXPECT_EQ(c.line.has_value(),
                  EntryTypes(Read(xdg::DesktopFilePath())) == std::vector<std::string>{type});

        xdg::DesktopState gone;
        gone.Created = record.Created;
        gone.Lines = record.Lines;
        const xdg::DesktopRecord left = xdg::Apply(gone);
        EXPECT_TRUE(left.Created.empty());
        EXPECT_TRUE(left.Lines.empty());
        EXPECT_EQ(before, Snapshot(root_));
    }
}

// GLib's "set as default" for another program (gio mime, a file manager's choice) adds that
// program to the end of our owner-first line and names it the default. The changed line is the
// user's from then on, but our id in it stays ours through any number of registrations: no line
// names us after unregistering.
TEST_F(XdgTree, OurIdInALineGLibExtendedGoesThroughLaterRegistrations) {
    App("display-im6.q16.desktop", true);
    App("org.gnome.eog.desktop", true);
    Write(System() + "/applications/mimeinfo.cache",
          "[MIME Cache]\nimage/png=display-im6.q16.desktop;\n");
    const std::string ours = "image/png=display-im6.q16.desktop;lumora.desktop;\n";
    for (int registers : {0, 1, 2}) {
        SCOPED_TRACE(registers);
        fs::remove_all(Config());
        WindowsIntegration::Register(false, false);
        std::string list = Read(xdg::MimeAppsPath());
        ASSERT_NE(std::string::npos, list.find(ours)) << list;
        list.replace(list.find(ours), ours.size(),
                     "image/png=display-im6.q16.desktop;lumora.desktop;org.gnome.eog.desktop;\n");
        Write(xdg::MimeAppsPath(),
              list + "[Default Applications]\nimage/png=org.gnome.eog.desktop\n");
        for (int i = 0; i < registers; ++i)
            WindowsIntegration::Register(false, false);
        WindowsIntegration::Unregister();
        list = Read(xdg::MimeAppsPath());
        EXPECT_EQ(std::string::npos, list.find("lumora.desktop")) << list;
        EXPECT_EQ((std::vector<std::string>{"display-im6.q16.desktop", "org.gnome.eog.desktop"}),
                  xdg::MimeApps::Parse(list).Effective(xdg::MimeApps::AddedGroup, "image/png"));
    }
}

// The thumbnailer entry shipped for system-wide installs lists the thumbnailed formats' types,
// as a registration writes them.
TEST(ThumbnailerEntry, ShippedEntryListsTheThumbnailedTypes) {
    std::vector<std::string> expected;
    for (const DecodeFormat& f : DecodeFormats::All())
        if (f.Thumbnails && f.Decodes)
            expected.insert(expected.end(), f.MimeTypes.begin(), f.MimeTypes.end());
    EXPECT_EQ(expected, EntryTypes("\n" + Read(LUMORA_THUMBNAILER_ENTRY)));
}

// The record names the whole lines written; a store from before it (no Lines) is taken back by
// the mark that opens our group.
TEST_F(XdgTree, OurLinesAreOnRecordAndAnOlderStoreGoesByTheMark) {
    App("sysview.desktop", true);
    Write(System() + "/applications/mimeinfo.cache",
          "[MIME Cache]\nimage/x-tga=sysview.desktop;\n");
    const std::string before = Snapshot(root_);
    xdg::DesktopState s;
    s.Application = true;
    s.Name = "Lumora";
    s.Program = Tool();
    s.Types = s.OpenWithTypes = {"image/x-tga", "image/png"};
    s.DefaultTypes = {"image/png"};
    const xdg::DesktopRecord record = xdg::Apply(s);
    EXPECT_EQ(
        (std::vector<std::string>{"[Added Associations]image/x-tga=sysview.desktop;lumora.desktop;",
                                  "[Added Associations]image/png=lumora.desktop;",
                                  "[Default Applications]image/png=lumora.desktop;"}),
        record.Lines);
    EXPECT_NE(std::find(record.Created.begin(), record.Created.end(), xdg::DesktopFilePath()),
              record.Created.end());
    xdg::DesktopState gone;
    gone.Created = record.Created;
    xdg::Apply(gone);
    EXPECT_EQ(before, Snapshot(root_));
}

// A store from before the extended lines were kept (Lines, no Joined): an added line naming us
// may be one we extended and loses our id, as it did; a default line never was, and stays.
TEST_F(XdgTree, AStoreFromBeforeTheJoinRecordKeepsTheUsersDefaultLines) {
    Write(Config() + "/mimeapps.list",
          "[Default Applications]\nimage/jpeg=lumora.desktop;\n[Added Associations]\n"
          "image/png=userview.desktop;lumora.desktop;\n");
    xdg::DesktopState gone;
    gone.Lines = std::vector<std::string>{};
    xdg::Apply(gone);
    EXPECT_EQ(
        "[Default Applications]\nimage/jpeg=lumora.desktop;\n[Added Associations]\n"
        "image/png=userview.desktop;\n",
        Read(xdg::MimeAppsPath()));
}

TEST_F(XdgTree, ALinkedMimeAppsListStaysALink) {
    Write(root_ + "/dotfiles/mimeapps.list", "[Added Associations]\n");
    fs::create_directories(Config());
    fs::create_symlink(root_ + "/dotfiles/mimeapps.list", Config() + "/mimeapps.list");
    xdg::DesktopState s;
    s.Application = true;
    s.Name = "Lumora";
    s.Program = Tool();
    s.OpenWithTypes = {"image/png"};
    const xdg::DesktopRecord record = xdg::Apply(s);
    EXPECT_TRUE(fs::is_symlink(Config() + "/mimeapps.list"));
    // The user's empty group stays as it is; our line goes into a group of our own.
    EXPECT_EQ(std::string("[Added Associations]\n[Added Associations]\n") + xdg::MimeApps::OwnMark +
                  "\nimage/png=lumora.desktop;\n",
              Read(root_ + "/dotfiles/mimeapps.list"));
    // Taken back through the link, which stays.
    xdg::DesktopState gone;
    gone.Created = record.Created;
    gone.Lines = record.Lines;
    xdg::Apply(gone);
    EXPECT_TRUE(fs::is_symlink(Config() + "/mimeapps.list"));
    EXPECT_EQ("[Added Associations]\n", Read(root_ + "/dotfiles/mimeapps.list"));
}

// Without a record (the data folder deleted), what is ours is told by what it holds: the entry,
// thumbnailer entry and package as Apply writes them, and the groups that open with our mark.
// Anything that differs in a line (an edited entry, a package with more in it, a group of the
// user's that only names us) is not ours to take.
TEST_F(XdgTree, WithoutARecordOursIsToldByWhatItHolds) {
    using Types = std::vector<std::string>;
    Write(Config() + "/mimeapps.list", "[Added Associations]\nimage/gif=lumora.desktop;\n");
    xdg::DesktopState s;
    s.Application = true;
    s.Name = "Lumora";
    s.Comment = "A fast image viewer and converter.";
    s.Program = Tool();
    s.Types = {"image/png", "image/vnd.radiance"};
    s.OpenWithTypes = {"image/png"};
    s.Thumbnailer = true;
    s.ThumbnailerProgram = Tool();
    s.ThumbnailTypes = {"image/x-tga"};
    const xdg::DesktopRecord record = xdg::Apply(s);
    const std::string entry = xdg::DesktopFilePath();
    auto has = [](const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    xdg::OwnFound found = xdg::FindOwn(xdg::Associations::Read());
    EXPECT_TRUE(found.Any);
    EXPECT_TRUE(has(found.Created, entry));
    // The folders registering made ride in the entry.
    for (const std::string& f : record.Created)
        if (fs::is_directory(f)) EXPECT_TRUE(has(found.Created, f)) << f;
    EXPECT_EQ((Types{"[Added Associations]image/png=lumora.desktop;"}), found.Lines);

    // Each package text the program writes reads as ours; one line more does not.
    for (const Types& claimed : {Types{}, Types{"image/jxr"}}) {
        const std::string text = xdg::MimePackageText(claimed);
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(xdg::IsOurPackage(text));
        std::string more = text;
        more.insert(more.find("  </mime-type>"),
                    "    <magic><match type=\"string\" value=\"x\" offset=\"0\"/></magic>\n");
        EXPECT_FALSE(xdg::IsOurPackage(more));
    }
    EXPECT_FALSE(xdg::IsOurPackage(""));

    // Edited: the entry is the user's now, and nothing else is left to tell a registration by.
    Write(entry, Read(entry) + "X-Mine=1\n");
    fs::remove(xdg::ThumbnailerPath());
    fs::remove(xdg::MimePackagePath());
    Write(Config() + "/mimeapps.list", "[Added Associations]\nimage/gif=lumora.desktop;\n");
    found = xdg::FindOwn(xdg::Associations::Read());
    EXPECT_FALSE(found.Any);
    EXPECT_TRUE(found.Created.empty());
    EXPECT_TRUE(found.Lines.empty());
}
