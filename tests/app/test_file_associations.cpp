// File associations and thumbnail-provider registration: the exact write order of Register,
// the claim rules as tables, LookUp's steps, and a round trip through the file-backed store
// with the program's own reads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/CurrentUserRegistry.h"
#include "shell/FileAssociations.h"
#include "shell/MemoryRegistry.h"
#include "shell/ThumbnailRegistration.h"
#include "support/ScopedEnv.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

// Logs every call, answering reads from an in-memory store.
class RecordingStore : public IRegistryStore {
public:
    std::vector<std::string> log;
    MemoryRegistry inner;

    void SetString(const std::string& p, const std::string& n, const std::string& v) override {
        log.push_back("set " + p + " [" + n + "] = " + v);
        inner.SetString(p, n, v);
    }
    void SetEmpty(const std::string& p, const std::string& n) override {
        log.push_back("empty " + p + " [" + n + "]");
        inner.SetEmpty(p, n);
    }
    void DeleteValue(const std::string& p, const std::string& n) override {
        log.push_back("delete " + p + " [" + n + "]");
        inner.DeleteValue(p, n);
    }
    void DeleteTree(const std::string& p) override {
        log.push_back("tree " + p);
        inner.DeleteTree(p);
    }
    std::optional<std::string> GetString(const std::string& p,
                                         const std::string& n) const override {
        return inner.GetString(p, n);
    }
};

TEST(FileAssociations, RegisterWritesInItsFixedOrder) {
    RecordingStore s;
    s.inner.SetString("Software\\Classes\\.png", "", "pngfile");
    const auto claimed =
        FileAssociations::Register(s, "/opt/lumora/Lumora", {".JPG", ".jpg", ".Png"},
                                   [](const std::string& e) { return e == ".png"; });
    EXPECT_EQ(std::vector<std::string>{".png"}, claimed);
    const std::vector<std::string> expected{
        "set Software\\Classes\\Lumora.Image [] = Picture",
        "set Software\\Classes\\Lumora.Image\\DefaultIcon [] = \"/opt/lumora/Lumora\",0",
        "set Software\\Classes\\Lumora.Image\\shell\\open\\command [] = \"/opt/lumora/Lumora\" "
        "\"%1\"",
        "set Software\\Classes\\Applications\\Lumora.exe [FriendlyAppName] = Lumora",
        "set Software\\Classes\\Applications\\Lumora.exe\\shell\\open\\command [] = "
        "\"/opt/lumora/Lumora\" \"%1\"",
        "set Software\\Ostrell\\Lumora\\Capabilities [ApplicationName] = Lumora",
        "set Software\\Ostrell\\Lumora\\Capabilities [ApplicationDescription] = A fast image "
        "viewer and converter.",
        "empty Software\\Classes\\.jpg\\OpenWithProgids [Lumora.Image]",
        "empty Software\\Classes\\Applications\\Lumora.exe\\SupportedTypes [.jpg]",
        "set Software\\Ostrell\\Lumora\\Capabilities\\FileAssociations [.jpg] = Lumora.Image",
        "empty Software\\Classes\\.png\\OpenWithProgids [Lumora.Image]",
        "empty Software\\Classes\\Applications\\Lumora.exe\\SupportedTypes [.png]",
        "set Software\\Ostrell\\Lumora\\Capabilities\\FileAssociations [.png] = Lumora.Image",
        "set Software\\Ostrell\\Lumora\\PreviousDefaults [.png] = pngfile",
        "set Software\\Classes\\.png [] = Lumora.Image",
        "set Software\\RegisteredApplications [Lumora] = Software\\Ostrell\\Lumora\\Capabilities",
    };
    EXPECT_EQ(expected, s.log);
}

TEST(FileAssociations, ClaimAgainKeepsTheSavedDefaultAndEmptyMeansDelete) {
    MemoryRegistry r;
    const auto all = [](const std::string&) { return true; };
    FileAssociations::Register(r, "x", {".webp"}, all);
    EXPECT_EQ(std::optional<std::string>(""),
              r.Get(FileAssociations::PreviousDefaultsKey, ".webp"));
    FileAssociations::Register(r, "x", {".webp"}, all);
    EXPECT_EQ(std::optional<std::string>(""),
              r.Get(FileAssociations::PreviousDefaultsKey, ".webp"));
    FileAssociations::Unregister(r, {".WEBP"});
    // Deleted, not written as "": an empty default would hide the machine-wide one.
    EXPECT_EQ(std::optional<std::string>("<missing>"), r.Get("Software\\Classes\\.webp", ""));
}

TEST(FileAssociations, StepBackTouchesOnlyPsdAndPsb) {
    MemoryRegistry r;
    r.SetString("Software\\Classes\\.psb", "", "Viewer.psb");
    FileAssociations::Register(r, "x", {".jpg", ".PSB"}, [](const std::string&) { return true; });
    const auto given = FileAssociations::StepBack(r, {".JPG", ".psb", ".psb"},
                                                  [](const std::string&) { return true; });
    EXPECT_EQ(std::vector<std::string>{".psb"}, given);
    EXPECT_EQ(std::optional<std::string>("Viewer.psb"), r.Get("Software\\Classes\\.psb", ""));
    EXPECT_EQ(std::optional<std::string>("<missing>"),
              r.Get(FileAssociations::PreviousDefaultsKey, ".psb"));
    EXPECT_EQ(std::optional<std::string>("Lumora.Image"), r.Get("Software\\Classes\\.jpg", ""));
}

struct RuleCase {
    const char* ext;
    bool userChoice;
    std::optional<std::string> merged;
    std::optional<std::string> machine;
    bool unowned;
    bool ownedByMachine;
};

TEST(FileAssociations, RulesTable) {
    // "Opens" has a working open command, "Dead" has none.
    const std::vector<RuleCase> cases{
        {".png", false, std::nullopt, std::nullopt, true, false},
        {".png", false, "", std::nullopt, true, false},
        {".png", false, "Lumora.Image", std::nullopt, true, false},
        {".png", false, "Opens", std::nullopt, false, false},
        {".png", false, "Dead", std::nullopt, true, false},
        {".png", true, std::nullopt, std::nullopt, false, false},
        // A machine-wide owner matters for document-like types only.
        {".png", false, std::nullopt, "Opens", true, true},
        {".PSD", false, std::nullopt, "Opens", false, true},
        {".psd", false, std::nullopt, "Dead", true, false},
        {".psd", false, "Dead", "Lumora.Image", true, false},
        {".psb", false, "Opens", "", false, false},
        {".psb", true, std::nullopt, std::nullopt, false, false},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " merged=" + c.merged.value_or("(none)") +
                     " machine=" + c.machine.value_or("(none)"));
        FileAssociations::ClassReads reads{
            [&](const std::string&) { return c.userChoice; },
            [&](const std::string&) { return c.merged; },
            [&](const std::string&) { return c.machine; },
            [](const std::string& p) { return p == "Opens"; },
        };
        EXPECT_EQ(c.unowned, FileAssociations::UnownedRule(c.ext, reads));
        EXPECT_EQ(c.ownedByMachine, FileAssociations::OwnedByMachineRule(c.ext, reads));
    }
    const auto no = [](const std::string&) { return false; };
    const auto yes = [](const std::string&) { return true; };
    EXPECT_TRUE(FileAssociations::TakeOverRule(".png", no, no));
    EXPECT_FALSE(FileAssociations::TakeOverRule(".png", yes, yes));
    EXPECT_FALSE(FileAssociations::TakeOverRule(".Psd", no, no));
    EXPECT_TRUE(FileAssociations::TakeOverRule(".psb", yes, yes));
}

TEST(ThumbnailRegistration, LookUpSteps) {
    const std::map<std::string, std::string> handlers{
        {".tga", "{EXT}"},
        {"TgaFile", "{PROGID}"},
        {"HdrFile", "{HDRPROGID}"},
        {"SystemFileAssociations\\.tga", "{SYS}"},
        {"SystemFileAssociations\\.dds", "{SYS}"},
        {"SystemFileAssociations\\.PSB", "{SYS}"},
    };
    const std::map<std::string, std::string> progIds{
        {".tga", "TgaFile"}, {".hdr", "HdrFile"}, {".dds", ""}, {".PSB", "NoHandler"}};
    const auto find = [](const std::map<std::string, std::string>& m) {
        return [&m](const std::string& k) -> std::optional<std::string> {
            auto it = m.find(k);
            if (it == m.end()) return std::nullopt;
            return it->second;
        };
    };
    const auto look = [&](const std::string& ext) {
        return ThumbnailRegistration::LookUp(ext, find(handlers), find(progIds));
    };
    EXPECT_EQ(std::optional<std::string>("{EXT}"), look(".tga"));
    EXPECT_EQ(std::optional<std::string>("{HDRPROGID}"), look(".hdr"));
    EXPECT_EQ(std::nullopt, look(".dds"));  // SystemFileAssociations counts for PSD/PSB only
    EXPECT_EQ(std::optional<std::string>("{SYS}"), look(".PSB"));
}

TEST(ThumbnailRegistration, ClassIdInAnyCaseIsOurs) {
    MemoryRegistry r;
    const std::string lower = "{5b0f3c7e-9a24-4d6b-8e1a-3c7d52f0a9b4}";
    r.SetString(ThumbnailRegistration::HandlerKey(".psd"), "", lower);
    const auto written =
        ThumbnailRegistration::Register(r, "/lib/lumora_thumbs.so", [&](const std::string& e) {
            return r.GetString(ThumbnailRegistration::HandlerKey(e), "");
        });
    EXPECT_EQ(ThumbnailRegistration::Extensions(), written);
    // Stepping back needs another program's handler, not ours in other letters.
    r.SetString(ThumbnailRegistration::HandlerKey(".psd"), "", lower);
    EXPECT_TRUE(ThumbnailRegistration::StepBack(r, [&](const std::string&) {
                    return std::optional<std::string>(lower);
                }).empty());
    EXPECT_EQ(std::vector<std::string>{".psb"},
              ThumbnailRegistration::StepBack(r, [](const std::string& e) {
                  return e == ".psb" ? std::optional<std::string>("{OTHER}") : std::nullopt;
              }));
}

// Register and Unregister through the file store, with the program's own reads over it.
TEST(FileAssociations, RoundTripThroughTheFileStore) {
    const fs::path dir =
        fs::temp_directory_path() / ("lumora-assoc-roundtrip-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    {
        const test::ScopedEnv data("LUMORA_DATA", dir.string());
        CurrentUserRegistry store;
        // Unregistering what was never registered creates nothing.
        FileAssociations::Unregister(store, {".jpg"});
        ThumbnailRegistration::Unregister(
            store, [](const std::string& e) { return ThumbnailRegistration::LookUp(e); });
        EXPECT_FALSE(fs::exists(dir));

        store.SetString("Software\\Classes\\.png", "", "pngfile");
        store.SetString("Software\\Classes\\pngfile\\shell\\open\\command", "", "viewer %f");
        store.SetString("Software\\Classes\\.gif", "", "giffile");  // opens nothing
        EXPECT_FALSE(FileAssociations::IsUnowned(".png"));
        EXPECT_TRUE(FileAssociations::IsUnowned(".gif"));
        EXPECT_TRUE(FileAssociations::CanTakeOver(".png"));
        EXPECT_FALSE(FileAssociations::HasUserChoice(".png"));

        const auto claimed = FileAssociations::Register(
            store, "/usr/bin/Lumora", {".png", ".gif", ".jpg"}, &FileAssociations::IsUnowned);
        EXPECT_EQ((std::vector<std::string>{".gif", ".jpg"}), claimed);
        const auto thumbs = ThumbnailRegistration::Register(
            store, "/usr/lib/lumora_thumbs.so",
            [](const std::string& e) { return ThumbnailRegistration::LookUp(e); });
        EXPECT_EQ(ThumbnailRegistration::Extensions(), thumbs);
        EXPECT_EQ(std::optional<std::string>(ThumbnailRegistration::ClassId),
                  ThumbnailRegistration::LookUp(".DDS"));

        CurrentUserRegistry reopened;
        ThumbnailRegistration::Unregister(
            reopened, [](const std::string& e) { return ThumbnailRegistration::LookUp(e); });
        FileAssociations::Unregister(reopened, {".png", ".gif", ".jpg"});
        EXPECT_EQ(std::optional<std::string>("giffile"),
                  reopened.GetString("Software\\Classes\\.gif", ""));
        EXPECT_EQ(std::optional<std::string>("pngfile"),
                  reopened.GetString("Software\\Classes\\.png", ""));
        EXPECT_EQ(std::nullopt, reopened.GetString("Software\\Classes\\.jpg", ""));
        EXPECT_FALSE(reopened.HasKey("Software\\Ostrell\\Lumora"));
        EXPECT_FALSE(reopened.HasKey(ThumbnailRegistration::ClsidKey()));
        EXPECT_FALSE(reopened.HasKey(FileAssociations::ApplicationKey));
    }
    fs::remove_all(dir);
}

}  // namespace
