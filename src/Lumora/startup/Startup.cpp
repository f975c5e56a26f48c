#include "startup/Startup.h"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/FileWrite.h"

namespace lumora {

namespace {

std::mutex& MarksMutex() {
    static std::mutex m;
    return m;
}

Startup::Marks& MarkList() {
    static Startup::Marks marks;
    return marks;
}

// Field 22 of /proc/self/stat: start time in clock ticks after boot. The command name (field 2)
// may hold spaces and parentheses, so fields are counted from the last ')'.
double ProcessStartMs() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // After ')' comes field 3 (state); field 22 is the 20th from there.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return 0;
    unsigned long long ticks = 0;
    auto [p, ec] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (ec != std::errc() || hz <= 0) return 0;
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(hz);
}

void AppendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

void Startup::Mark(const std::string& name) {
    const double ms = MillisecondsSinceProcessStart();
    std::lock_guard lock(MarksMutex());
    MarkList().emplace_back(name, ms);
}

Startup::Marks Startup::AllMarks() {
    std::lock_guard lock(MarksMutex());
    return MarkList();
}

double Startup::MillisecondsSinceProcessStart() {
    static const double start = ProcessStartMs();  // 0 when unknown, as the system's own rule
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 -
           start;
}

std::string Startup::Number(double value) {
    // JSON has no NaN or infinity; a clock that yields one is broken, and 0.0 keeps the file
    // readable.
    if (!std::isfinite(value)) value = 0;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    if (ec != std::errc()) return "0.0";
    return std::string(buf, end);
}

std::string Startup::BenchJson(double firstFrameMs, const std::string& adapter,
                               const Marks& marks) {
    std::string out = "{\"firstFrameMs\":" + Number(firstFrameMs) + ",\"adapter\":";
    AppendJsonString(out, adapter);
    out += ",\"marks\":{";
    for (size_t i = 0; i < marks.size(); ++i) {
        if (i) out += ',';
        AppendJsonString(out, marks[i].first);
        out += ':' + Number(marks[i].second);
    }
    out += "}}";
    return out;
}

void Startup::WriteBench(const std::string& path, double firstFrameMs, const std::string& adapter) {
    WriteFileReplacing(path, BenchJson(firstFrameMs, adapter, AllMarks()));
}

}  // namespace lumora
