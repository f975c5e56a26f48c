// The information file that the trash keeps beside every trashed file (info/NAME.trashinfo, a
// desktop-entry style text):
//
//   [Trash Info]
//   Path=/home/ann/pictures/caf%C3%A9.png
//   DeletionDate=2026-12-13T18:20:01
//
// Path is percent-encoded bytes, absolute or relative to the folder that holds the trash (its
// "top" folder); DeletionDate is the wall-clock time of the zone it was deleted in, to the
// second. Parse and Format are pure: no file, clock or time zone is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::trash {

struct LocalDateTime {
    int Year = 0;
    int Month = 0;  // 1..12
    int Day = 0;    // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;  // 0..60 (a leap second is a real time)
    bool operator==(const LocalDateTime&) const = default;
};

struct TrashInfo {
    std::string Path;  // decoded; absolute, or relative to the trash's top folder
    LocalDateTime Deleted;

    bool IsAbsolute() const { return !Path.empty() && Path[0] == '/'; }

    // The record of one information file, or nothing when it is not one we may act on: no
    // "[Trash Info]" group before any key, Path or DeletionDate missing or given twice, a '%'
    // without two hexadecimal digits, a path holding a NUL, an empty, "." or ".." segment (a
    // relative path could leave its top folder), or a date that no calendar has (2026-02-30,
    // hour 24). Lines may end in CR LF; comments, blank lines, localised keys and other groups
    // are passed over.
    static std::optional<TrashInfo> Parse(std::string_view bytes);

    // The file's text for `path` (bytes, encoded here) and the deletion time.
    static std::string Format(std::string_view path, const LocalDateTime& deleted);
};

// Percent-encoding of a path as the information file keeps it: letters, digits, "-._~" and "/"
// stay, every other byte becomes %XX (upper-case hexadecimal).
std::string EscapePath(std::string_view path);
// The bytes of an encoded path; nothing for a '%' not followed by two hexadecimal digits.
std::optional<std::string> UnescapePath(std::string_view text);

// The days of a month of the proleptic Gregorian calendar (0 for a month outside 1..12).
int DaysInMonth(int year, int month);

}  // namespace lumora::trash
