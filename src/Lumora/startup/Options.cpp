#include "Options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace lumora {

namespace {

bool StartsWithTwoHyphens(const std::string& s) {
    return s.size() >= 2 && s[0] == '-' && s[1] == '-';
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A 32-bit integer with optional surrounding white space and a leading sign.
std::optional<int32_t> ParseInt32(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    if (b == e) return std::nullopt;
    std::string t = s.substr(b, e - b);
    size_t digits = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    if (digits == t.size()) return std::nullopt;
    for (size_t i = digits; i < t.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    errno = 0;
    long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

Options Options::Parse(const std::vector<std::string>& args) {
    Options o;
    const size_t n = args.size();
    for (size_t i = 0; i < n; ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < n;
        if (a == "--self-test") {
            o.RunSelfTest = true;
            std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
            if (!rest.empty() &&
                (rest[0].find('\\') != std::string::npos ||
                 rest[0].find('/') != std::string::npos || EndsWith(rest[0], ".txt"))) {
                o.SelfTestReport = rest[0];
                rest.erase(rest.begin());
            }
            o.SelfTestFilters = std::move(rest);
            break;
        }
        if (a == "--bench-out" && hasNext) {
            o.BenchOut = args[++i];
            o.Quiet = true;
        } else if (a == "--shot" && hasNext) {
            o.Shot = args[++i];
        } else if (a == "--register") {
            o.ShellAction = "register";
        } else if (a == "--unregister") {
            o.ShellAction = "unregister";
        } else if (a == "--bench-decode" && hasNext) {
            o.BenchDecodeFile = args[++i];
            if (i + 2 < n) {
                auto w = ParseInt32(args[i + 1]);
                auto h = ParseInt32(args[i + 2]);
                if (w && h) {
                    o.BenchDecodeMaxWidth = *w;
                    o.BenchDecodeMaxHeight = *h;
                    i += 2;
                }
            }
            if (i + 1 < n && !StartsWithTwoHyphens(args[i + 1])) o.BenchDecodeOut = args[++i];
        } else if (a == "--exit-after-first-frame") {
            o.ExitAfterFirstFrame = true;
        } else if (a == "--exit-after-hardware") {
            o.ExitAfterHardware = true;
        } else if (a == "--warp-only") {
            o.WarpOnly = true;
        } else if (a == "--quiet") {
            o.Quiet = true;
        } else if (a == "--test-image") {
            o.UseTestImage = true;
        } else if (a == "--no-settings") {
            o.NoSettings = true;
        } else if (a == "--take-over") {
            o.TakeOver = true;
        } else if (!StartsWithTwoHyphens(a) && !o.File) {
            o.File = a;
        }
    }
    return o;
}

}  // namespace lumora
