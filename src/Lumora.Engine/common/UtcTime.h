// A moment in UTC as a count of 100-nanosecond ticks since 0001-01-01T00:00:00 (proleptic
// Gregorian), the resolution error reports keep. Value type; 0 is the earliest moment.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

class UtcTime {
public:
    static constexpr int64_t kTicksPerSecond = 10'000'000;
    static constexpr int64_t kTicksPerMillisecond = 10'000;
    // 9999-12-31T23:59:59.9999999, the last moment a four-digit year can name.
    static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;

    constexpr UtcTime() = default;
    static UtcTime FromTicks(int64_t ticks);  // clamped to 0..kMaxTicks
    static UtcTime Now();
    // Seconds since 1970-01-01T00:00:00Z plus a tick count below one second.
    static UtcTime FromUnix(int64_t seconds, int64_t ticks = 0);
    static UtcTime FromParts(int year, int month, int day, int hour, int minute, int second,
                             int64_t ticks = 0);

    int64_t Ticks() const { return ticks_; }
    int64_t UnixSeconds() const;  // rounded down

    // "yyyy-MM-ddTHH:mm:ss", then "." and up to seven digits of fraction with trailing zeros
    // removed (nothing when the fraction is zero), then "Z".
    std::string RoundTrip() const;
    // "yyyyMMdd-HHmmssfff": sorts like the time, to the millisecond.
    std::string Stamp() const;
    // "yyyy-MM-dd HH:mm:ss" in the local time zone (UTC when the zone cannot be applied).
    std::string LocalText() const;

    // ISO 8601 extended form: "yyyy-MM-dd", optionally "THH:mm", ":ss" and a fraction of any
    // length (kept to 100 ns, the rest cut), then optionally "Z" or "+hh:mm" / "-hh:mm", which is
    // applied. A time without zone is taken as UTC. No value for anything else.
    static std::optional<UtcTime> Parse(std::string_view text);

    auto operator<=>(const UtcTime&) const = default;

private:
    explicit constexpr UtcTime(int64_t ticks) : ticks_(ticks) {}
    int64_t ticks_ = 0;
};

}  // namespace lumora
