// The settings file on disk: where the data folder is, loading odd files (missing, a folder,
// a FIFO, damaged), saving (folders created, no temporary file left, failures as false) and
// the shared record.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/SettingsJson.h"
#include "base/SettingsStore.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lumora-settings-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        settings_ = std::exchange(SettingsStore::Current(), UserSettings{});
    }
    void TearDown() override {
        fs::remove_all(dir_);
        SettingsStore::Current() = settings_;
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void WriteText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The names in a folder, sorted: a save leaves nothing but its file behind.
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
    UserSettings settings_;  // the shared settings from before the test, given back after it
};

UserSettings Changed() {
    UserSettings s;
    s.Sort = "size";
    s.SortDescending = true;
    s.Wheel = "browse";
    s.TexelGrid = false;
    s.Window = WindowSettings{40, 50, 1200, 800, true, false};
    return s;
}

}  // namespace

TEST(SettingsFolder, Rules) {
    std::string pwHome;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) pwHome = pw->pw_dir;
    const struct {
        const char* data;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/srv/lumora", "/x", "/home/u", "/srv/lumora"},
        {"relative data/", nullptr, "/home/u", "relative data/"},  // unchanged, even relative
        {"", "/xdg", "/home/u", "/xdg/Lumora"},                    // empty counts as unset
        {nullptr, "/xdg/", "/home/u", "/xdg/Lumora"},
        {nullptr, "xdg", "/home/u", "/home/u/.local/share/Lumora"},  // relative XDG ignored
        {nullptr, "", "/home/u", "/home/u/.local/share/Lumora"},
        {nullptr, nullptr, "/home/u/", "/home/u/.local/share/Lumora"},
        {nullptr, nullptr, "C:\\Users\\u\\", "C:\\Users\\u\\.local/share/Lumora"},
        {nullptr, nullptr, nullptr, pwHome.empty() ? "Lumora" : pwHome + "/.local/share/Lumora"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        test::ScopedEnv data("LUMORA_DATA", c.data), xdg("XDG_DATA_HOME", c.xdg),
            home("HOME", c.home);
        EXPECT_EQ(c.expected, SettingsStore::Folder());
    }

    // Worked out on every call, and never created by asking.
    const std::string where = fs::temp_directory_path() / "lumora-folder-never-made";
    fs::remove_all(where);
    test::ScopedEnv data("LUMORA_DATA", where.c_str());
    EXPECT_EQ(where, SettingsStore::Folder());
    EXPECT_EQ(where + "/settings.json", SettingsStore::DefaultPath());
    EXPECT_FALSE(fs::exists(where));
}

TEST(SettingsFolder, Join) {
    EXPECT_EQ("a/b", SettingsStore::Join("a", "b"));
    EXPECT_EQ("a/b", SettingsStore::Join("a/", "b"));
    EXPECT_EQ("a\\b", SettingsStore::Join("a\\", "b"));
    EXPECT_EQ("b", SettingsStore::Join("", "b"));
}

TEST_F(SettingsStoreTest, SaveThenLoadGivesTheValuesBack) {
    const std::string path = Path("deep/er/settings.json");  // folders made by the save
    const UserSettings s = Changed();
    ASSERT_TRUE(SettingsStore::Save(s, path));
    EXPECT_EQ(std::vector<std::string>{"settings.json"}, Names(dir_ / "deep/er"));
    EXPECT_EQ(SettingsJson::Write(s), ReadText(path));
    EXPECT_EQ(UserSettings(), SettingsStore::Current());  // saving never replaces Current

    const UserSettings t = SettingsStore::Load(path);
    EXPECT_EQ(s, t);
    EXPECT_EQ(s, SettingsStore::Current());

    // A stale temporary file from an interrupted save (an older build's fixed name) is neither
    // appended to nor read.
    WriteText(path + ".tmp", std::string(100000, 'x'));
    ASSERT_TRUE(SettingsStore::Save(UserSettings(), path));
    EXPECT_EQ(SettingsJson::Write(UserSettings()), ReadText(path));
}

TEST_F(SettingsStoreTest, OddFilesGiveTheDefaults) {
    const std::string path = Path("settings.json");
    SettingsStore::Current() = Changed();

    EXPECT_EQ(UserSettings(), SettingsStore::Load(path));  // missing
    EXPECT_EQ(UserSettings(), SettingsStore::Current());

    // Damaged: the defaults, and the file stays as it was for the next save to replace; a copy
    // beside it outlives that save, so the user's settings are never lost without a trace.
    const std::string damaged = "{\"fit\":\"fit-all\",\"wrap\":null}";
    WriteText(path, damaged);
    EXPECT_EQ(UserSettings(), SettingsStore::Load(path));
    EXPECT_EQ(damaged, ReadText(path));
    ASSERT_TRUE(SettingsStore::Save(UserSettings(), path));
    EXPECT_EQ(damaged, ReadText(path + SettingsStore::DamagedSuffix));
    fs::remove(path + SettingsStore::DamagedSuffix);

    fs::remove(path);
    fs::create_directory(path);  // a folder named settings.json
    EXPECT_EQ(UserSettings(), SettingsStore::Load(path));

    // A FIFO would block a plain open until a writer came; the start-up must not wait.
    fs::remove(path);
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    EXPECT_EQ(UserSettings(), SettingsStore::Load(path));

    // Too big to be ours.
    fs::remove(path);
    WriteText(path, "{\"fit\":\"fit-all\"" + std::string(SettingsStore::MaxFileBytes, ' ') + "}");
    EXPECT_EQ(UserSettings(), SettingsStore::Load(path));
}

// A reset is not silent: the first window tells the user once, naming the copy, whose name
// is the copy's only when it was written.
TEST_F(SettingsStoreTest, ADamagedFileLeavesOneNotice) {
    const std::string path = Path("settings.json");
    const struct {
        const char* text;
        bool copyBlocked;
        std::optional<std::string> notice;
    } cases[] = {
        {"{\"fit\":\"fit-all\"}", false, std::nullopt},
        {"{ not json at all", false,
         "Your settings could not be read; they were reset. The old file is "
         "settings.json.damaged."},
        {"{\"wrap\":null}", true, "Your settings could not be read; they were reset."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(path + SettingsStore::DamagedSuffix);
        if (c.copyBlocked) fs::create_directory(path + SettingsStore::DamagedSuffix);
        WriteText(path, c.text);
        SettingsStore::Load(path);
        EXPECT_EQ(c.notice, SettingsStore::TakeResetNotice());
        EXPECT_EQ(std::nullopt, SettingsStore::TakeResetNotice());  // once
    }
    // A later good load leaves none behind, even if nobody took the last one.
    WriteText(path, "{ broken");
    SettingsStore::Load(path);
    SettingsStore::Load(Path("missing.json"));
    EXPECT_EQ(std::nullopt, SettingsStore::TakeResetNotice());
    fs::remove_all(path + SettingsStore::DamagedSuffix);
}

TEST_F(SettingsStoreTest, LoadNormalizes) {
    const std::string path = Path("settings.json");
    WriteText(path, "\xEF\xBB\xBF{\"version\":1,\"autoUpdate\":true,\"sort\":\"colour\"}");
    const UserSettings s = SettingsStore::Load(path);
    EXPECT_EQ(2, s.Version);
    EXPECT_EQ("yes", s.UpdateAnswer);
    EXPECT_EQ("name", s.Sort);
}

TEST_F(SettingsStoreTest, SaveFailuresReturnFalse) {
    const UserSettings s = Changed();
    SettingsStore::Current() = s;
    const std::string file = Path("plain-file");
    WriteText(file, "keep");

    // A parent of the path is a file.
    EXPECT_FALSE(SettingsStore::Save(UserSettings(), file + "/settings.json"));
    EXPECT_FALSE(SettingsStore::Save(UserSettings(), file + "/deeper/settings.json"));
    // The target is a folder: the rename fails and the temporary file goes.
    const std::string folder = Path("taken");
    fs::create_directories(folder + "/inside");
    EXPECT_FALSE(SettingsStore::Save(UserSettings(), folder));
    EXPECT_EQ((std::vector<std::string>{"plain-file", "taken"}), Names(dir_));
    // A link planted at the old fixed temporary name is not written through: every save
    // writes a fresh file of its own.
    const std::string path = Path("settings.json");
    fs::create_symlink(file, path + ".tmp");
    EXPECT_TRUE(SettingsStore::Save(UserSettings(), path));
    EXPECT_EQ("keep", ReadText(file));
    EXPECT_TRUE(fs::is_symlink(path + ".tmp"));

    EXPECT_EQ(s, SettingsStore::Current());
    EXPECT_EQ("keep", ReadText(file));
}

TEST_F(SettingsStoreTest, DefaultPathFollowsTheDataFolder) {
    test::ScopedEnv data("LUMORA_DATA", dir_.c_str());
    ASSERT_TRUE(SettingsStore::Save(Changed()));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "settings.json"));
    EXPECT_EQ(Changed(), SettingsStore::Load());

    test::ScopedEnv empty("LUMORA_DATA", "");  // ignored: the user's data folder instead
    EXPECT_NE(dir_.string(), SettingsStore::Folder());
}

// Two programs (two primaries with different instance names share one settings file) save at
// once while a third starts: every start reads one whole record, never a torn file that it would
// take for damaged and later overwrite with the defaults.
TEST_F(SettingsStoreTest, TwoWritersAndAReaderNeverMeetATornFile) {
    const std::string path = Path("settings.json");
    UserSettings first = Changed();
    UserSettings second;
    second.Fit = "fit-all";
    second.LastReportNotice = std::string(3000, 'n');  // a longer file: a wider window to tear
    ASSERT_TRUE(SettingsStore::Save(first, path));

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    std::vector<pid_t> writers;
    for (const UserSettings* record : {&first, &second}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            while (std::chrono::steady_clock::now() < until)
                ok = SettingsStore::Save(*record, path) && ok;
            ::_exit(ok ? 0 : 1);  // every save said it was in place
        }
        writers.push_back(pid);
    }
    int reads = 0, torn = 0;
    while (std::chrono::steady_clock::now() < until) {
        const UserSettings got = SettingsStore::Load(path);
        ++reads;
        if (got != first && got != second) ++torn;
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_GT(reads, 50);
    EXPECT_EQ(0, torn) << "of " << reads << " reads";
    // Nothing was taken for damaged, and no writer left a temporary file behind.
    EXPECT_EQ(std::vector<std::string>{"settings.json"}, Names(dir_));
}

// The data folder holds the user's settings, reports and downloaded updates: under `umask 000`
// a save still makes its folders and the file the user's alone. A file that exists keeps the
// mode the user gave it.
TEST_F(SettingsStoreTest, SavesStayPrivateWhateverTheUmask) {
    const mode_t was = ::umask(0);
    struct Restore {
        mode_t mask;
        ~Restore() { ::umask(mask); }
    } restore{was};
    const std::string path = Path("new/Lumora/settings.json");
    ASSERT_TRUE(SettingsStore::Save(Changed(), path));
    auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(0700u, mode(dir_ / "new"));
    EXPECT_EQ(0700u, mode(dir_ / "new/Lumora"));
    EXPECT_EQ(0600u, mode(path));

    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    ASSERT_TRUE(SettingsStore::Save(UserSettings(), path));
    EXPECT_EQ(0640u, mode(path));
}
