#include "common/NumberText.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

namespace lumora {
namespace {

NumberText::Marks ReadUserMarks() {
    NumberText::Marks marks;
    // newlocale reads LC_ALL / LC_NUMERIC / LANG without touching the process locale, which
    // other threads format and parse with at the same time.
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!loc) return marks;
    if (const char* d = nl_langinfo_l(RADIXCHAR, loc); d && *d) marks.Decimal = d;
    if (const char* g = nl_langinfo_l(THOUSEP, loc); g) marks.Group = g;
    if (const char* s = nl_langinfo_l(GROUPING, loc); s) marks.Grouping = s;
    freelocale(loc);
    return marks;
}

std::atomic<const NumberText::Marks*> g_override{nullptr};

const NumberText::Marks& Current() {
    if (const NumberText::Marks* m = g_override.load()) return *m;
    return NumberText::User();
}

// Rounds half away from zero at `decimals` places, as people expect of "2.5 -> 3"; printf alone
// rounds the binary value and would give 2.
std::string PlainFixed(double value, int decimals) {
    decimals = std::clamp(decimals, 0, 15);
    if (!std::isfinite(value)) return value != value ? "NaN" : (value > 0 ? "∞" : "-∞");
    const double scale = std::pow(10.0, decimals);
    double rounded = value;
    if (std::fabs(value) * scale < 9.0e15) rounded = std::round(value * scale) / scale;
    if (rounded == 0.0) rounded = 0.0;  // no "-0"
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    return buf;
}

std::string WithMarks(std::string plain) {
    const NumberText::Marks& marks = Current();
    const size_t dot = plain.find('.');
    if (dot != std::string::npos) plain.replace(dot, 1, marks.Decimal);
    return plain;
}

}  // namespace

const NumberText::Marks& NumberText::User() {
    static const Marks marks = ReadUserMarks();
    return marks;
}

const NumberText::Marks* NumberText::SetForTesting(const Marks* marks) {
    return g_override.exchange(marks);
}

std::string NumberText::Fixed(double value, int decimals) {
    return WithMarks(PlainFixed(value, decimals));
}

std::string NumberText::Trimmed(double value, int minDecimals, int maxDecimals) {
    maxDecimals = std::max(maxDecimals, minDecimals);
    std::string plain = PlainFixed(value, maxDecimals);
    const size_t dot = plain.find('.');
    if (dot != std::string::npos) {
        size_t keep = plain.size();
        while (keep > dot + 1 + size_t(std::max(minDecimals, 0)) && plain[keep - 1] == '0')
            --keep;
        if (keep == dot + 1) keep = dot;  // no lone separator
        plain.resize(keep);
        if (plain == "-0") plain = "0";
    }
    return WithMarks(std::move(plain));
}

std::string NumberText::Grouped(int64_t value) {
    const Marks& marks = Current();
    // Unsigned magnitude: INT64_MIN has no positive int64 counterpart.
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0 - uint64_t(value) : uint64_t(value);
    std::string digits = std::to_string(magnitude);
    if (marks.Group.empty() || marks.Grouping.empty()) return (negative ? "-" : "") + digits;

    std::string out;
    size_t end = digits.size();
    size_t rule = 0;
    int size = 0;
    std::vector<std::string> parts;
    while (end > 0) {
        if (rule < marks.Grouping.size()) size = static_cast<unsigned char>(marks.Grouping[rule++]);
        // CHAR_MAX (or 0 as the first size) ends grouping: the rest is one group.
        if (size <= 0 || size == 127 || size_t(size) >= end) {
            parts.push_back(digits.substr(0, end));
            break;
        }
        parts.push_back(digits.substr(end - size, size));
        end -= size;
    }
    for (size_t i = parts.size(); i-- > 0;) {
        out += parts[i];
        if (i > 0) out += marks.Group;
    }
    return (negative ? "-" : "") + out;
}

}  // namespace lumora
