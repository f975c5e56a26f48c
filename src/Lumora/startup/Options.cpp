#include "Options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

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

// The switches that stand alone or take one word after them, and their lines in the usage.
// --self-test, --bench-decode and --help read more and are handled by Parse itself.
struct Switch {
    const char* Name;
    const char* Value;  // the word it takes, as the usage names it; null: none
    const char* Help;
    void (*Apply)(Options& o, const std::string& value);
};

// clang-format off
constexpr Switch kSwitches[] = {
    {"--quiet", nullptr, "show the first window without activating it",
     [](Options& o, const std::string&) { o.Quiet = true; }},
    {"--test-image", nullptr, "with no picture, show a generated test picture",
     [](Options& o, const std::string&) { o.UseTestImage = true; }},
    {"--warp-only", nullptr, "draw in software only, never on the graphics card",
     [](Options& o, const std::string&) { o.WarpOnly = true; }},
    {"--register", nullptr, "list Lumora in the desktop's Open with lists",
     [](Options& o, const std::string&) { o.ShellAction = "register"; }},
    {"--unregister", nullptr, "remove what --register added",
     [](Options& o, const std::string&) { o.ShellAction = "unregister"; }},
    {"--take-over", nullptr, "with --register: take over other programs' defaults",
     [](Options& o, const std::string&) { o.TakeOver = true; }},
    {"--no-settings", nullptr, "with --register: skip the default-apps settings",
     [](Options& o, const std::string&) { o.NoSettings = true; }},
    {"--bench-out", "FILE", "write the start-up timings to FILE (measurement run)",
     [](Options& o, const std::string& v) { o.BenchOut = v; o.Quiet = true; }},
    {"--shot", "FILE", "save the first frame as a PNG (measurement run)",
     [](Options& o, const std::string& v) { o.Shot = v; }},
    {"--exit-after-first-frame", nullptr, "close after the first frame (measurement run)",
     [](Options& o, const std::string&) { o.ExitAfterFirstFrame = true; }},
    {"--exit-after-hardware", nullptr, "close once the graphics card draws (measurement run)",
     [](Options& o, const std::string&) { o.ExitAfterHardware = true; }},
};
// clang-format on

// Modes that Program::Main recognises only as the first word.
constexpr const char* kFirstOnly[] = {"--version", "--release-sign", "--gpu-probe"};

const Switch* FindSwitch(const std::string& word) {
    for (const Switch& s : kSwitches)
        if (word == s.Name) return &s;
    return nullptr;
}

bool IsFirstOnly(const std::string& word) {
    for (const char* w : kFirstOnly)
        if (word == w) return true;
    return false;
}

bool IsSwitch(const std::string& word) {
    return FindSwitch(word) || word == "--self-test" || word == "--bench-decode" ||
           word == "--help" || word == "-h" || word == "--";
}

const char* const kSeeHelp = " \"Lumora --help\" lists the options";

}  // namespace

Options Options::Parse(const std::vector<std::string>& args) {
    Options o;
    auto fault = [&o](std::string line) {
        if (!o.Problem) o.Problem = std::move(line);
    };
    auto plain = [&o](const std::string& word) {
        if (!o.File) o.File = word;
    };
    const size_t n = args.size();
    bool plainOnly = false;
    for (size_t i = 0; i < n; ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < n;
        if (plainOnly) {
            plain(a);
        } else if (a == "--") {
            plainOnly = true;
        } else if (a == "--self-test") {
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
        } else if (a == "--help" || a == "-h") {
            o.Help = true;
        } else if (const Switch* s = FindSwitch(a)) {
            if (!s->Value) {
                s->Apply(o, a);
            } else if (hasNext) {
                s->Apply(o, args[++i]);
            } else {
                fault("Lumora: " + a + " needs a file after it." + kSeeHelp + ".");
            }
        } else if (a == "--bench-decode") {
            if (!hasNext) {
                fault("Lumora: " + a + " needs a file after it." + kSeeHelp + ".");
                continue;
            }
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
        } else if (i == 0 && a == "--gpu-probe") {
            // The probe's file, whatever it is, unless it is a switch of its own.
            if (hasNext && !IsSwitch(args[i + 1])) ++i;
        } else if (IsFirstOnly(a)) {
            fault("Lumora: " + a + " works only as the first word." + kSeeHelp + ".");
        } else if (StartsWithTwoHyphens(a)) {
            fault("Lumora: unknown option " + a + "." + kSeeHelp +
                  "; a picture whose name begins with - goes after --.");
        } else {
            plain(a);
        }
    }
    return o;
}

std::string Options::Usage() {
    std::string text =
        "Usage: Lumora [options] [--] [picture]\n"
        "Shows the picture in a window, or hands it to the Lumora that runs already.\n"
        "\n"
        "Options:\n";
    // Help starts in column 28 and ends by column 80; a longer left side puts it on lines of its
    // own. Each \n in the help starts another line in that column.
    constexpr size_t kColumn = 28;
    auto line = [&text](const std::string& left, std::string_view help) {
        std::string row = "  " + left;
        row += row.size() + 1 < kColumn ? std::string(kColumn - row.size(), ' ')
                                        : "\n" + std::string(kColumn, ' ');
        for (char c : help)
            row += c == '\n' ? "\n" + std::string(kColumn, ' ') : std::string(1, c);
        text += row + "\n";
    };
    for (const Switch& s : kSwitches)
        line(s.Value ? std::string(s.Name) + " " + s.Value : s.Name, s.Help);
    line("--self-test [REPORT] [SUITE...]",
         "run the self-test, or the suites named; REPORT is\n"
         "a path or a .txt name; exit code: failed checks");
    line("--bench-decode FILE [WIDTH HEIGHT] [OUT]",
         "time decoding FILE, within WIDTH x HEIGHT when\n"
         "given; the results go to OUT (bench-decode.json)");
    line("-h, --help", "show this help");
    line("--", "the picture follows, even if its name begins with -");
    text +=
        "\n"
        "Modes, only as the first word:\n"
        "  Lumora convert ...        convert pictures (Lumora convert --help)\n"
        "  Lumora --version          print the version\n"
        "  Lumora --gpu-probe [FILE] time the graphics start-up (gpu-probe.json)\n"
        "  Lumora --release-sign ... sign a release description\n";
    return text;
}

}  // namespace lumora
