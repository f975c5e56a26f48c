// The "settings" suite: loading and saving settings.json in the scratch root, with a missing
// file, a round trip, a damaged file, values outside their lists and an unwritable path.
#include <filesystem>
#include <string>

#include "base/SettingsStore.h"
#include "base/UserSettings.h"
#include "common/FileWrite.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

void SettingsTests::Run() {
    // The folder is not created here: the first save must create it.
    const std::string folder = SelfTest::Join(SelfTest::Root(), "settings");
    const std::string path = SelfTest::Join(folder, "settings.json");

    UserSettings s = SettingsStore::Load(path);
    SelfTest::Check(s.Fit == "fit-down" && s.Wrap && s.Checkerboard && s.Wheel == "zoom",
                    "a missing file gives the defaults");

    s.Sort = "size";
    s.SortDescending = true;
    s.Wheel = "browse";
    s.TexelGrid = false;
    WindowSettings window;
    window.X = 40;
    window.Y = 50;
    window.Width = 1200;
    window.Height = 800;
    window.Maximized = true;
    s.Window = window;

    SelfTest::Check(SettingsStore::Save(s, path), "settings are saved");
    SelfTest::Check(!std::filesystem::exists(path + ".tmp"), "no temporary file is left behind");

    const UserSettings t = SettingsStore::Load(path);
    SelfTest::Check(t.Sort == "size" && t.SortDescending && t.Wheel == "browse" && !t.TexelGrid,
                    "values survive a save and load");
    SelfTest::Check(t.Window && t.Window->X == 40 && t.Window->Y == 50 && t.Window->Width == 1200 &&
                        t.Window->Height == 800 && t.Window->Maximized,
                    "window placement survives");

    WriteFileReplacing(path, "{ not json at all");
    SelfTest::Check(SettingsStore::Load(path).Sort == "name",
                    "a damaged file gives the defaults instead of an error");

    WriteFileReplacing(path,
                       "{\"fit\":\"stretch\",\"sort\":\"colour\",\"wheel\":\"scroll\","
                       "\"filtering\":\"fancy\",\"window\":{\"x\":0,\"y\":0,\"width\":10,"
                       "\"height\":10},\"futureThing\":5}");
    const UserSettings u = SettingsStore::Load(path);
    SelfTest::Check(
        u.Fit == "fit-down" && u.Sort == "name" && u.Wheel == "zoom" && u.Filtering == "auto",
        "unknown values fall back to the defaults");
    SelfTest::Check(!u.Window, "an absurd window size is dropped");

    // A parent of this path is the settings file itself.
    const std::string underFile = SelfTest::Join(path, "inside-a-file.json");
    SelfTest::Check(!SettingsStore::Save(s, underFile),
                    "saving where it cannot returns false instead of throwing");

    // Leaves the store's record as the file now reads (the defaults of the text above).
    SettingsStore::Load(path);
}

}  // namespace lumora
