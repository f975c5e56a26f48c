#include "common/UtcTime.h"

#include <time.h>

#include <cstdio>

namespace lumora {

namespace {

constexpr int64_t kTicksPerDay = 86'400 * UtcTime::kTicksPerSecond;
// Days from 0001-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 719'162;

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back: H. Hinnant's
// algorithms, exact over the whole range of four-digit years.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

struct Fields {
    int year, month, day, hour, minute, second;
    int64_t fraction;  // ticks within the second
};

Fields Split(int64_t ticks) {
    Fields f{};
    const int64_t days = ticks / kTicksPerDay;
    int64_t rest = ticks % kTicksPerDay;
    CivilFromDays(days - kUnixEpochDays, f.year, f.month, f.day);
    f.hour = static_cast<int>(rest / (3600 * UtcTime::kTicksPerSecond));
    rest %= 3600 * UtcTime::kTicksPerSecond;
    f.minute = static_cast<int>(rest / (60 * UtcTime::kTicksPerSecond));
    rest %= 60 * UtcTime::kTicksPerSecond;
    f.second = static_cast<int>(rest / UtcTime::kTicksPerSecond);
    f.fraction = rest % UtcTime::kTicksPerSecond;
    return f;
}

// Reads exactly n decimal digits at pos.
bool Digits(std::string_view s, size_t& pos, size_t n, int& value) {
    if (s.size() - pos < n) return false;
    value = 0;
    for (size_t k = 0; k < n; ++k) {
        const char c = s[pos + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool Take(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

UtcTime UtcTime::FromTicks(int64_t ticks) {
    return UtcTime(ticks < 0 ? 0 : ticks > kMaxTicks ? kMaxTicks : ticks);
}

UtcTime UtcTime::FromUnix(int64_t seconds, int64_t ticks) {
    // Outside years 1..9999 the clock is wrong; clamping keeps every text four-digit.
    constexpr int64_t kMinSeconds = -kUnixEpochDays * 86'400;
    constexpr int64_t kMaxSeconds = kMaxTicks / kTicksPerSecond - kUnixEpochDays * 86'400;
    if (seconds < kMinSeconds) return UtcTime(0);
    if (seconds > kMaxSeconds) return UtcTime(kMaxTicks);
    return FromTicks((seconds + kUnixEpochDays * 86'400) * kTicksPerSecond + ticks);
}

UtcTime UtcTime::FromParts(int year, int month, int day, int hour, int minute, int second,
                           int64_t ticks) {
    const int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kUnixEpochDays;
    return FromTicks(days * kTicksPerDay +
                     (int64_t{hour} * 3600 + int64_t{minute} * 60 + second) * kTicksPerSecond +
                     ticks);
}

UtcTime UtcTime::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromUnix(ts.tv_sec, ts.tv_nsec / 100);
}

int64_t UtcTime::UnixSeconds() const {
    return ticks_ / kTicksPerSecond - kUnixEpochDays * 86'400;
}

std::string UtcTime::RoundTrip() const {
    const Fields f = Split(ticks_);
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day,
                          f.hour, f.minute, f.second);
    std::string s(buf, static_cast<size_t>(n));
    if (f.fraction != 0) {
        n = std::snprintf(buf, sizeof buf, "%07lld", static_cast<long long>(f.fraction));
        std::string digits(buf, static_cast<size_t>(n));
        while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
        s += '.';
        s += digits;
    }
    s += 'Z';
    return s;
}

std::string UtcTime::Stamp() const {
    const Fields f = Split(ticks_);
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d%03d", f.year, f.month,
                                f.day, f.hour, f.minute, f.second,
                                static_cast<int>(f.fraction / kTicksPerMillisecond));
    return std::string(buf, static_cast<size_t>(n));
}

std::string UtcTime::LocalText() const {
    const time_t t = static_cast<time_t>(UnixSeconds());
    tm local{};
    char buf[48];
    if (localtime_r(&t, &local) != nullptr && local.tm_year + 1900 >= 1 &&
        local.tm_year + 1900 <= 9999) {
        const size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
        if (n > 0) return std::string(buf, n);
    }
    const Fields f = Split(ticks_);
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month,
                                f.day, f.hour, f.minute, f.second);
    return std::string(buf, static_cast<size_t>(n));
}

std::optional<UtcTime> UtcTime::Parse(std::string_view s) {
    size_t pos = 0;
    int year, month, day, hour = 0, minute = 0, second = 0;
    int64_t fraction = 0;
    if (!Digits(s, pos, 4, year) || !Take(s, pos, '-') || !Digits(s, pos, 2, month) ||
        !Take(s, pos, '-') || !Digits(s, pos, 2, day))
        return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    int64_t offsetMinutes = 0;
    if (pos < s.size()) {
        if (!Take(s, pos, 'T') || !Digits(s, pos, 2, hour) || !Take(s, pos, ':') ||
            !Digits(s, pos, 2, minute))
            return std::nullopt;
        if (Take(s, pos, ':')) {
            if (!Digits(s, pos, 2, second)) return std::nullopt;
            if (Take(s, pos, '.')) {
                int64_t scale = kTicksPerSecond / 10;
                size_t count = 0;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    fraction += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                    ++count;
                }
                if (count == 0) return std::nullopt;
            }
        }
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        if (Take(s, pos, 'Z')) {
            // UTC as written.
        } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            const int sign = s[pos] == '-' ? -1 : 1;
            ++pos;
            int oh, om;
            if (!Digits(s, pos, 2, oh) || !Take(s, pos, ':') || !Digits(s, pos, 2, om) || oh > 14 ||
                om > 59)
                return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (pos != s.size()) return std::nullopt;
    }
    const int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kUnixEpochDays;
    const int64_t ticks = days * kTicksPerDay +
                          (int64_t{hour} * 3600 + int64_t{minute} * 60 + second) * kTicksPerSecond +
                          fraction - offsetMinutes * 60 * kTicksPerSecond;
    // An offset that pushes the moment before year 1 or past year 9999 names no moment here.
    if (ticks < 0 || ticks > kMaxTicks) return std::nullopt;
    return UtcTime(ticks);
}

}  // namespace lumora
