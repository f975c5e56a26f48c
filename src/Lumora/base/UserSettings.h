// The user's preferences: one record per process (SettingsStore::Current), persisted as
// settings.json. Plain data that every window reads and changes; Normalize repairs whatever a
// file or a caller put in that the program does not accept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/UtcTime.h"

namespace lumora {

// Placement of the last closed viewer window (its restored, not maximised, rectangle).
struct WindowSettings {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    bool Maximized = false;
    // True for every record this version writes. False: X and Y are relative to the work area
    // of their monitor, as older files hold them; restoring converts them.
    bool ScreenCoordinates = false;

    bool operator==(const WindowSettings&) const = default;
};

struct UserSettings {
    // The allowed values of the four list settings, the default first. Comparisons are exact
    // and case-sensitive.
    static constexpr std::array<std::string_view, 2> FitValues{"fit-down", "fit-all"};
    static constexpr std::array<std::string_view, 4> SortValues{"name", "modified", "size", "type"};
    static constexpr std::array<std::string_view, 2> WheelValues{"zoom", "browse"};
    static constexpr std::array<std::string_view, 3> FilteringValues{"auto", "sharp", "smooth"};

    // The format version this program writes; older records are migrated by Normalize.
    static constexpr int32_t CurrentVersion = 2;

    // Declaration order is the order of the keys in the file.
    int32_t Version = CurrentVersion;
    std::string Fit = "fit-down";
    std::string Sort = "name";
    bool SortDescending = false;
    bool Wrap = true;
    bool Checkerboard = true;
    bool TexelGrid = true;
    std::string Wheel = "zoom";
    std::string Filtering = "auto";
    bool HideBarInFullscreen = true;
    bool AutoUpdate = false;
    std::optional<UtcTime> LastUpdateCheckUtc;
    // Empty (not answered yet), "yes" or "no".
    std::string UpdateAnswer;
    // File name of the stored error report the user was last told about. A null read from the
    // file stays null and is written back as null, unlike the other texts, which Normalize
    // replaces anyway.
    std::optional<std::string> LastReportNotice = std::string();
    std::optional<WindowSettings> Window;

    bool operator==(const UserSettings&) const = default;

    // Repairs the record in place: list values outside their list become the default, an absurd
    // window size is dropped, an unknown update answer is cleared, and a record older than
    // version 2 is migrated.
    void Normalize();
};

}  // namespace lumora
