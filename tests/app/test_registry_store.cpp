// The registry stores: one table of cases run against both the in-memory store and the
// file-backed per-user store (case rules, empty values, DeleteTree's prefix rule, deletes that
// must create nothing), the in-memory store's three answers, and the file store's own risks:
// damaged files, a planted link, odd texts surviving the file, and two processes writing at
// once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/CurrentUserRegistry.h"
#include "shell/MemoryRegistry.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

class TempDir {
public:
    explicit TempDir(const std::string& tag) {
        // A parameterised test's name ("CaseTable/0") would make a folder below a folder that
        // nothing removes.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');
        path_ = fs::temp_directory_path() /
                ("lumora-registry-" + tag + "-" + std::to_string(::getpid()) + "-" + test);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every entry below a folder, sorted: its kind, a link's target, a file's bytes.
std::string Listing(const fs::path& folder) {
    std::vector<std::string> rows;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string row = e.path().lexically_relative(folder).string();
        if (e.is_symlink())
            row += " -> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            row += "/";
        else
            row += " = " + ReadAll(e.path().string());
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows)
        out += r + "\n";
    return out;
}

// [SECTION] One table, both stores

struct Read {
    std::string path;
    std::string name;
    std::optional<std::string> expected;
};

struct StoreCase {
    const char* what;
    std::function<void(IRegistryStore&)> act;
    std::vector<Read> reads;
    std::vector<std::pair<std::string, bool>> keys;  // key path, exists afterwards
};

const std::vector<StoreCase>& Cases() {
    static const std::vector<StoreCase> cases{
        {"key paths and value names without regard to case",
         [](IRegistryStore& s) {
             s.SetString("software\\classes\\.PNG", "", "Lumora.Image");
             s.SetString("Software\\Classes\\.png", "FriendlyName", "a");
             s.SetString("SOFTWARE\\CLASSES\\.png", "friendlyNAME", "b");
         },
         {{"Software\\Classes\\.png", "", "Lumora.Image"},
          {"software\\classes\\.png", "FRIENDLYNAME", "b"}},
         {{"Software\\Classes\\.Png", true}}},
        {"an empty value exists but holds no text",
         [](IRegistryStore& s) { s.SetEmpty("Software\\Classes\\.jpg\\OpenWithProgids", "x"); },
         {{"Software\\Classes\\.jpg\\OpenWithProgids", "x", std::nullopt}},
         {{"Software\\Classes\\.jpg\\OpenWithProgids", true}}},
        {"a text replaces an empty value and the other way round",
         [](IRegistryStore& s) {
             s.SetEmpty("K", "a");
             s.SetString("K", "A", "text");
             s.SetString("K", "b", "text");
             s.SetEmpty("K", "B");
         },
         {{"K", "a", "text"}, {"K", "b", std::nullopt}},
         {}},
        {"DeleteValue removes one value and keeps the key",
         [](IRegistryStore& s) {
             s.SetString("Software\\X", "a", "1");
             s.SetString("Software\\X", "b", "2");
             s.DeleteValue("software\\x", "A");
         },
         {{"Software\\X", "a", std::nullopt}, {"Software\\X", "b", "2"}},
         {{"Software\\X", true}}},
        {"DeleteValue on a missing key creates nothing",
         [](IRegistryStore& s) {
             s.SetString("Software\\Other", "v", "1");
             s.DeleteValue("Software\\Missing", "v");
             s.DeleteValue("Software\\Other", "missing");
         },
         {{"Software\\Other", "v", "1"}},
         {{"Software\\Missing", false}}},
        {"DeleteTree takes the key and everything below, sparing LumoraOther",
         [](IRegistryStore& s) {
             s.SetString("Software\\Ostrell\\Lumora", "v", "1");
             s.SetString("Software\\Ostrell\\Lumora\\Capabilities", "ApplicationName", "Lumora");
             s.SetString("Software\\Ostrell\\Lumora\\PreviousDefaults", ".jpg", "jpegfile");
             s.SetString("Software\\Ostrell\\Lumora\\Capabilities\\FileAssociations", ".a", "x");
             s.SetString("Software\\Ostrell\\LumoraOther", "keep", "yes");
             s.DeleteTree("software\\ostrell\\LUMORA");
         },
         {{"Software\\Ostrell\\Lumora", "v", std::nullopt},
          {"Software\\Ostrell\\Lumora\\Capabilities", "ApplicationName", std::nullopt},
          {"Software\\Ostrell\\Lumora\\PreviousDefaults", ".jpg", std::nullopt},
          {"Software\\Ostrell\\LumoraOther", "keep", "yes"}},
         {{"Software\\Ostrell\\Lumora", false},
          {"Software\\Ostrell\\Lumora\\Capabilities", false},
          {"Software\\Ostrell\\LumoraOther", true}}},
        {"DeleteTree of a missing key does nothing",
         [](IRegistryStore& s) {
             s.SetString("Software\\A", "v", "1");
             s.DeleteTree("Software\\B");
             s.DeleteTree("Software\\A\\Below");
         },
         {{"Software\\A", "v", "1"}},
         {{"Software\\B", false}}},
        {"a missing key or value reads as nothing",
         [](IRegistryStore& s) { s.SetString("Software\\A", "v", "1"); },
         {{"Software\\A", "w", std::nullopt}, {"Software\\Z", "v", std::nullopt}},
         {}},
    };
    return cases;
}

// A store under test and how to ask it whether a key exists (not part of the interface).
struct StoreUnderTest {
    std::unique_ptr<IRegistryStore> store;
    std::function<bool(const std::string&)> hasKey;
};

class BothStores : public ::testing::TestWithParam<const char*> {
protected:
    StoreUnderTest Make(const TempDir& dir) const {
        StoreUnderTest t;
        if (std::string(GetParam()) == "memory") {
            auto m = std::make_unique<MemoryRegistry>();
            const MemoryRegistry* raw = m.get();
            t.hasKey = [raw](const std::string& p) { return raw->HasKey(p); };
            t.store = std::move(m);
        } else {
            auto f = std::make_unique<CurrentUserRegistry>(dir.File("data/registry.json"));
            const CurrentUserRegistry* raw = f.get();
            t.hasKey = [raw](const std::string& p) { return raw->HasKey(p); };
            t.store = std::move(f);
        }
        return t;
    }
};

TEST_P(BothStores, CaseTable) {
    for (const StoreCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir(GetParam());
        StoreUnderTest t = Make(dir);
        // "batched": the same changes in one batch, read back once it has ended.
        if (std::string(GetParam()) == "batched") {
            CurrentUserRegistry::Batch batch(static_cast<CurrentUserRegistry&>(*t.store));
            c.act(*t.store);
        } else {
            c.act(*t.store);
        }
        for (const Read& r : c.reads)
            EXPECT_EQ(r.expected, t.store->GetString(r.path, r.name)) << r.path << " / " << r.name;
        for (const auto& [path, exists] : c.keys)
            EXPECT_EQ(exists, t.hasKey(path)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, BothStores, ::testing::Values("memory", "file", "batched"));

TEST(CurrentUserRegistry, ABatchReadsItsOwnWritesAndWritesTheFileOnce) {
    TempDir dir("batch");
    const std::string path = dir.File("registry.json");
    CurrentUserRegistry store(path);
    store.SetString("Software\\A", "x", "1");
    const auto first = fs::last_write_time(path);
    {
        CurrentUserRegistry::Batch batch(store);
        for (int i = 0; i < 200; ++i)
            store.SetString("Software\\B", "v" + std::to_string(i), std::to_string(i));
        store.DeleteValue("Software\\A", "x");
        // Another store of the same file sees the batch's copy.
        EXPECT_EQ(std::optional<std::string>("199"),
                  CurrentUserRegistry(path).GetString("Software\\B", "v199"));
        EXPECT_EQ(std::nullopt, store.GetString("Software\\A", "x"));
        EXPECT_EQ(first, fs::last_write_time(path));  // nothing written yet
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_NE(std::string::npos, text.str().find("\"x\": \"1\""));
    }
    EXPECT_EQ(std::optional<std::string>("0"), store.GetString("Software\\B", "v0"));
    EXPECT_EQ(std::nullopt, store.GetString("Software\\A", "x"));
}

// What unregistering leaves (keys without values) is nothing to keep: the file and its lock
// go. A value left, or a damaged file (kept for the user to look at), keeps them.
TEST(CurrentUserRegistry, AStoreThatRecordsNothingGoesWithItsLock) {
    struct Case {
        const char* name;
        std::function<void(CurrentUserRegistry&)> change;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"every value deleted",
         [](CurrentUserRegistry& s) {
             s.DeleteValue("Software\\A", "x");
             s.DeleteTree("Software\\B");
         },
         true},
        {"a value left", [](CurrentUserRegistry& s) { s.DeleteValue("Software\\A", "x"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("remove");
        const std::string path = dir.File("registry.json");
        CurrentUserRegistry store(path);
        store.SetString("Software\\A", "x", "1");
        store.SetEmpty("Software\\B", "y");
        {
            CurrentUserRegistry::Batch batch(store);
            c.change(store);
            EXPECT_EQ(c.removed, batch.RemoveWhenEmpty());
        }
        EXPECT_EQ(!c.removed, fs::exists(path));
        EXPECT_EQ(!c.removed, fs::exists(path + ".lock"));
        // The next write makes both again.
        store.SetString("Software\\C", "z", "2");
        EXPECT_EQ(std::optional<std::string>("2"), store.GetString("Software\\C", "z"));
        EXPECT_TRUE(fs::exists(path + ".lock"));
    }
    TempDir dir("damaged");
    const std::string path = dir.File("registry.json");
    std::ofstream(path) << "not json";
    CurrentUserRegistry store(path);
    CurrentUserRegistry::Batch batch(store);
    EXPECT_FALSE(batch.RemoveWhenEmpty());
    EXPECT_TRUE(fs::exists(path));
}

// The lock is taken before a batch's first read, also where there is no store (its folders made
// for it); what a run stopped before its first write or its rename left is taken back by the
// next batch: a lock file naming the folders made for it, and the temporaries of its pid.
TEST(CurrentUserRegistry, ABatchIsLockedFromItsFirstReadAndTakesBackWhatAStoppedRunLeft) {
    TempDir dir("lock");
    const std::string path = dir.File("data/deeper/registry.json");
    CurrentUserRegistry store(path);
    {
        CurrentUserRegistry::Batch batch(store);
        EXPECT_TRUE(fs::exists(path + ".lock"));
        EXPECT_EQ(dir.File("data") + "\n" + dir.File("data/deeper") + "\n",
                  ReadAll(path + ".lock"));
        EXPECT_FALSE(store.GetString("Software\\A", "x"));
    }
    // Nothing written: nothing of the batch's stays.
    EXPECT_FALSE(fs::exists(dir.File("data")));

    struct Case {
        const char* name;
        const char* lock;  // what a stopped run left in its lock file ("@" stands for the folder)
        bool dataGoes;
    };
    const std::vector<Case> cases = {
        {"the lock made the data folder", "@/data\n@/data/deeper\n", true},
        {"the data folder was there before", "", false},
        // A damaged lock file names nothing outside the store's folder and those above it.
        {"a lock naming other folders", "@/elsewhere\n/\nrelative\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(dir.File("data/deeper"));
        fs::create_directories(dir.File("elsewhere"));
        std::string lock = c.lock;
        for (size_t at = lock.find('@'); at != std::string::npos; at = lock.find('@'))
            lock.replace(at, 1, dir.Path().string());
        WriteText(path + ".lock", lock);
        WriteText(path + ".tmp-12345", "{}");
        {
            CurrentUserRegistry::Batch batch(store);
            EXPECT_FALSE(fs::exists(path + ".tmp-12345"));
            EXPECT_TRUE(batch.RemoveWhenEmpty());
        }
        EXPECT_FALSE(fs::exists(path + ".lock"));
        EXPECT_TRUE(fs::exists(dir.File("elsewhere")));
        EXPECT_EQ(!c.dataGoes, fs::exists(dir.File("data")));
        fs::remove_all(dir.File("data"));
    }
    // Only the temporaries' own names go.
    fs::create_directories(dir.File("data/deeper"));
    WriteText(path + ".tmp-notours", "mine");
    { CurrentUserRegistry::Batch batch(store); }
    EXPECT_EQ("mine", ReadAll(path + ".tmp-notours"));
}

// Undo after a commit puts the folder back byte for byte, whatever the batch found: no store
// (below folders that were not there), a hand-formatted store, a damaged one and a link.
TEST(CurrentUserRegistry, UndoPutsTheStoreBackAsTheBatchFoundIt) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> setUp;
        const char* store;  // below the scratch folder
    };
    const std::vector<Case> cases = {
        {"no store, its folders missing", [](const TempDir&) {}, "new/deeper/registry.json"},
        {"no store, a lock left by an earlier run",
         [](const TempDir& d) { WriteText(d.File("registry.json.lock"), ""); }, "registry.json"},
        {"a hand-formatted store",
         [](const TempDir& d) {
             WriteText(d.File("registry.json"),
                       "{\"format\":1,\"keys\":{\"Software\\\\A\":{\"x\":\"1\"}}}");
         },
         "registry.json"},
        {"a damaged store",
         [](const TempDir& d) { WriteText(d.File("registry.json"), "not json"); }, "registry.json"},
        {"a link at its name",
         [](const TempDir& d) {
             WriteText(d.File("elsewhere.json"), "{}");
             fs::create_symlink("elsewhere.json", d.File("registry.json"));
         },
         "registry.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("undo");
        c.setUp(dir);
        const std::string before = Listing(dir.Path());
        CurrentUserRegistry store(dir.File(c.store));
        {
            CurrentUserRegistry::Batch batch(store);
            store.SetString("Software\\B", "y", "2");
            batch.Commit();
            ASSERT_NE(before, Listing(dir.Path()));
            batch.Undo();
            // The batch is over: a later write and its end write nothing.
            store.SetString("Software\\C", "z", "3");
            batch.Commit();
        }
        EXPECT_EQ(before, Listing(dir.Path()));
    }
}

// [SECTION] The in-memory store's own reads

TEST(MemoryRegistry, GetTellsTextEmptyAndMissingApart) {
    MemoryRegistry r;
    r.Open("Software\\Classes\\.psd")["text"] = "Photoshop.Image.26";
    r.Open("Software\\Classes\\.psd")["empty"] = std::nullopt;
    EXPECT_EQ(std::optional<std::string>("Photoshop.Image.26"),
              r.Get("software\\classes\\.PSD", "TEXT"));
    EXPECT_EQ(std::nullopt, r.Get("Software\\Classes\\.psd", "empty"));
    EXPECT_EQ(std::optional<std::string>("<missing>"), r.Get("Software\\Classes\\.psd", "none"));
    EXPECT_EQ(std::optional<std::string>("<missing>"), r.Get("Software\\Classes\\.psb", ""));
    // Keys are flat: writing below a path creates that key only.
    r.SetString("A\\B\\C", "", "x");
    EXPECT_FALSE(r.HasKey("A\\B"));
    EXPECT_EQ(2u, r.Keys().size());
}

// [SECTION] The file store

TEST(CurrentUserRegistry, LivesInTheDataFolder) {
    TempDir dir("data");
    std::optional<CurrentUserRegistry> store;
    {
        const test::ScopedEnv data("LUMORA_DATA", dir.Path().string());
        store.emplace();
    }
    EXPECT_EQ(dir.File("registry.json"), store->FilePath());
}

TEST(CurrentUserRegistry, KeepsTheFirstSpellingAndOddTexts) {
    TempDir dir("spelling");
    const std::string path = dir.File("registry.json");
    const std::string odd = "quote \" backslash \\ newline \n tab \t \xC3\xBC \xF0\x9F\x98\x80";
    {
        CurrentUserRegistry s(path);
        s.SetString("Software\\Classes\\.Jpg", "Name", "1");
        s.SetString("SOFTWARE\\CLASSES\\.JPG", "NAME", "2");
        s.SetString(
            "Software\\\xC3\x9C"
            "ber",
            odd, odd);
    }
    CurrentUserRegistry again(path);
    const RegistryKeyMap keys = again.Keys();
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ("Software\\Classes\\.Jpg", keys.begin()->first);
    EXPECT_EQ("Name", keys.begin()->second.begin()->first);
    EXPECT_EQ(std::optional<std::string>("2"), again.GetString("software\\classes\\.jpg", "name"));
    EXPECT_EQ(std::optional<std::string>(odd), again.GetString("Software\\\xC3\x9C"
                                                               "ber",
                                                               odd));
    // No temporary file is left beside the store.
    for (const auto& e : fs::directory_iterator(dir.Path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "registry.json" || name == "registry.json.lock") << name;
    }
}

TEST(CurrentUserRegistry, DeletesOnAStoreNeverWrittenCreateNothing) {
    TempDir dir("nothing");
    CurrentUserRegistry s(dir.File("sub/registry.json"));
    s.DeleteTree("Software\\Ostrell\\Lumora");
    s.DeleteValue("Software\\RegisteredApplications", "Lumora");
    EXPECT_EQ(std::nullopt, s.GetString("Software\\RegisteredApplications", "Lumora"));
    EXPECT_FALSE(fs::exists(dir.File("sub")));
}

TEST(CurrentUserRegistry, DamagedFileReadsEmptyAndIsKeptAsBad) {
    const std::vector<std::string> damaged{
        "not json",
        "[1, 2]",
        "{\"format\": 1, \"keys\": []}",
        "{\"keys\": {\"Software\\\\A\": 5}}",
        "{\"keys\": {\"Software\\\\A\": {\"v\": 5}}}",
        "{\"format\": 99, \"keys\": {}}",
        "{\"keys\": {\"Software\\\\A\": {\"v\": \"1\"}}",  // cut off
    };
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        TempDir dir("damaged");
        const std::string path = dir.File("registry.json");
        WriteText(path, text);
        CurrentUserRegistry s(path);
        EXPECT_EQ(std::nullopt, s.GetString("Software\\A", "v"));
        // A delete that changes nothing leaves the damaged file as it is.
        s.DeleteTree("Software\\A");
        EXPECT_EQ(text, ReadAll(path));
        s.SetString("Software\\B", "w", "2");
        EXPECT_EQ(text, ReadAll(path + ".bad"));
        EXPECT_EQ(std::optional<std::string>("2"), s.GetString("Software\\B", "w"));
    }
}

TEST(CurrentUserRegistry, ALinkAtItsNameIsReplacedNotWrittenThrough) {
    TempDir dir("link");
    const std::string target = dir.File("elsewhere.json");
    const std::string targetText = "{\"format\": 1, \"keys\": {\"Software\\\\A\": {\"v\": \"1\"}}}";
    WriteText(target, targetText);
    const std::string path = dir.File("registry.json");
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    CurrentUserRegistry s(path);
    EXPECT_EQ(std::nullopt, s.GetString("Software\\A", "v"));
    s.SetString("Software\\B", "w", "2");
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(targetText, ReadAll(target));
    EXPECT_EQ(std::optional<std::string>("2"), s.GetString("Software\\B", "w"));
}

TEST(CurrentUserRegistry, TwoProcessesWritingAtOnceLoseNothing) {
    TempDir dir("race");
    const std::string path = dir.File("registry.json");
    constexpr int PerProcess = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = 0;
            try {
                CurrentUserRegistry s(path);
                for (int i = 0; i < PerProcess; ++i)
                    s.SetString("Software\\Race\\P" + std::to_string(p), "v" + std::to_string(i),
                                std::to_string(i));
            } catch (...) {
                rc = 1;
            }
            ::_exit(rc);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const RegistryKeyMap keys = CurrentUserRegistry(path).Keys();
    size_t values = 0;
    for (const auto& [key, map] : keys)
        values += map.size();
    EXPECT_EQ(2u * PerProcess, values);
}

}  // namespace
