// [SECTION] Usage and small helpers
// [SECTION] Parse
// [SECTION] Expand and the wildcard matcher
// [SECTION] Run
#include "cli/ConvertCli.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "browse/FoldCase.h"
#include "common/PathText.h"
#include "common/Utf8Text.h"
#include "decode/ImageDecoder.h"
#include "export/ExportFormats.h"
#include "files/BatchConverter.h"
#include "files/FileErrors.h"

namespace lumora {

namespace fs = std::filesystem;

// [SECTION] Usage and small helpers

const char* const ConvertCli::kUsage =
    "Usage: Lumora convert <files, folders or patterns like *.png> --to "
    "<png|jpg|webp|webp-lossless|tif|bmp|tga|dds>\n"
    "  --quality <1-100>     JPEG / WebP quality, DDS speed (default 85)\n"
    "  --percent <n>         resize to n percent\n"
    "  --max-size <px>       shrink so the longer side is at most this (add --enlarge to also "
    "grow)\n"
    "  --pow2 [nearest|down|up]   round each side to a power of two\n"
    "  --out <folder>        output folder (default: a \"converted\" folder next to each "
    "picture)\n"
    "  --suffix <text>       added to each file name\n"
    "  --skip | --replace    when the target exists (default: keep both with a number)\n"
    "  --no-metadata         do not carry camera details over to JPEG\n"
    "  --bc1 | --bc3 | --bc5 | --bc7, --no-mips   DDS options\n";

namespace {

std::string FullPath(const std::string& path) {
    return fs::absolute(fs::path(path)).lexically_normal().string();
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Optional blanks around, an optional sign, decimal digits; nothing else ("1e3", "+", "" and
// "0x10" are not numbers). Values far outside any range saturate instead of wrapping.
std::optional<int64_t> ParseInteger(const std::string& text) {
    size_t i = 0, end = text.size();
    while (i < end && IsBlank(text[i]))
        ++i;
    while (end > i && IsBlank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == end) return std::nullopt;
    int64_t value = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 40);
    }
    return negative ? -value : value;
}

void Line(std::ostream& stream, const std::string& text) {
    stream << text << '\n';
    stream.flush();
}

}  // namespace

std::string ConvertCli::Printable(const std::string& text) {
    std::string s = text;
    for (char& c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    return s;
}

// [SECTION] Parse

namespace {

// The refusal of a suffix's content. The command line itself was well formed, so the usage does
// not follow it: ten lines of options would only bury the one sentence that says what to change.
std::string SuffixRefusal() {
    return std::string("--suffix cannot hold ") + BatchSettings::kSuffixRule +
           ": it is added to file names";
}

// A file name holds at most NAME_MAX (255) bytes; a suffix that passes it for the outputs would
// fail every file alike.
std::string SuffixTooLong() {
    return "--suffix is too long: with it an output's name would pass the " +
           std::to_string(NAME_MAX) + " bytes a file name may hold";
}

// Refusals of a well formed command line: the sentence alone, without the usage.
bool SaysItAll(const std::string& error) {
    return error == SuffixRefusal() || error == SuffixTooLong();
}

}  // namespace

std::optional<ConvertCli::Plan> ConvertCli::Parse(const std::vector<std::string>& args,
                                                  std::string& error) {
    error.clear();
    ExportOptions options;
    std::optional<ExportFormat> format;
    std::optional<std::string> out;
    ExistingFilePolicy policy = ExistingFilePolicy::KeepBoth;
    std::string suffix;
    std::vector<std::string> inputs;

    auto fail = [&error](const std::string& message) {
        error = message;
        return std::nullopt;
    };
    auto number = [&](size_t& i, int64_t low, int64_t high) -> std::optional<int32_t> {
        if (i + 1 >= args.size()) return std::nullopt;
        const auto v = ParseInteger(args[++i]);
        if (!v || *v < low || *v > high) return std::nullopt;
        return static_cast<int32_t>(*v);
    };
    auto rangeError = [&args](size_t i, int64_t low, int64_t high) {
        return args[i] + " needs a number from " + std::to_string(low) + " to " +
               std::to_string(high);
    };

    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word.rfind("--", 0) != 0) {
            inputs.push_back(word);
            continue;
        }
        // "--" ends the options, as every command-line user expects: a picture named
        // "--x.png" can then be given as it is.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string option = AsciiLower(word);
        const size_t at = i;
        if (option == "--to" || option == "--format") {
            std::optional<ExportFormat> f;
            if (i + 1 < args.size()) f = ExportFormats::Parse(args[++i]);
            if (!f)
                return fail(
                    "--to needs a format: png, jpg, webp, webp-lossless, tif, bmp, tga or dds");
            format = f;
        } else if (option == "--quality") {
            const auto v = number(i, 1, 100);
            if (!v) return fail(rangeError(at, 1, 100));
            options.Quality = *v;
        } else if (option == "--percent") {
            const auto v = number(i, 1, 1000);
            if (!v) return fail(rangeError(at, 1, 1000));
            options.Resize = ResizeMode::Percent;
            options.Percent = *v;
        } else if (option == "--max-size") {
            const auto v = number(i, 1, 65536);
            if (!v) return fail(rangeError(at, 1, 65536));
            options.Resize = ResizeMode::LongSide;
            options.LongSide = *v;
        } else if (option == "--enlarge") {
            options.AllowEnlarge = true;
        } else if (option == "--pow2") {
            options.Resize = ResizeMode::PowerOfTwo;
            options.PowerOfTwo = PowerOfTwoRounding::Nearest;
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                const std::string v = AsciiLower(args[++i]);
                if (v == "nearest")
                    options.PowerOfTwo = PowerOfTwoRounding::Nearest;
                else if (v == "down")
                    options.PowerOfTwo = PowerOfTwoRounding::Down;
                else if (v == "up")
                    options.PowerOfTwo = PowerOfTwoRounding::Up;
                else
                    return fail("--pow2 takes nearest, down or up");
            }
        } else if (option == "--out") {
            if (i + 1 >= args.size()) return fail("--out needs a folder");
            out = args[++i];
        } else if (option == "--suffix") {
            if (i + 1 >= args.size()) return fail("--suffix needs text");
            suffix = args[++i];
            // The suffix goes into each output's file name: a separator would lead the output
            // (and under --replace the trashing of what stands there) out of the output folder,
            // and a control character would make a name that shows as something else.
            if (!BatchSettings::SuffixAllowed(suffix)) return fail(SuffixRefusal());
        } else if (option == "--skip") {
            policy = ExistingFilePolicy::Skip;
        } else if (option == "--replace") {
            policy = ExistingFilePolicy::Replace;
        } else if (option == "--no-metadata") {
            options.KeepMetadata = false;
        } else if (option == "--no-mips") {
            options.DdsMips = false;
        } else if (option == "--bc1") {
            options.Dds = DdsFormat::BC1;
        } else if (option == "--bc3") {
            options.Dds = DdsFormat::BC3;
        } else if (option == "--bc5") {
            options.Dds = DdsFormat::BC5;
        } else if (option == "--bc7") {
            options.Dds = DdsFormat::BC7;
        } else {
            return fail("unknown option " + word);
        }
    }
    if (inputs.empty()) return fail("no pictures given");
    if (!format) return fail("--to is required");
    options.Format = *format;
    // Not even a one-byte stem would fit beside it.
    if (suffix.size() + ExportFormats::Extension(*format).size() + 1 > NAME_MAX)
        return fail(SuffixTooLong());
    if (out) {
        // An empty folder name would otherwise mean "the current directory" without saying so.
        if (out->empty()) return fail("--out needs a folder");
        out = FullPath(*out);
    }
    return Plan{std::move(inputs), BatchSettings{options, out, policy, suffix}};
}

// [SECTION] Expand and the wildcard matcher

namespace {

// One UTF-8 character's length (a broken sequence counts one byte at a time).
size_t CharLength(const std::string& s, size_t i) {
    const size_t start = i;
    NextCodePoint(s, i);
    return i - start;
}

bool MatchFolded(const std::string& p, const std::string& n) {
    // Iterative matching with one backtrack point for the last star: linear in practice, and
    // no recursion depth to exhaust on a pattern of many stars.
    size_t pi = 0, ni = 0, starP = std::string::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = ++pi;
            starN = ni;
        } else if (pi < p.size() && p[pi] == '?') {
            ++pi;
            ni += CharLength(n, ni);
        } else if (pi < p.size() && p[pi] == n[ni]) {
            ++pi;
            ++ni;
        } else if (starP != std::string::npos) {
            pi = starP;
            starN += CharLength(n, starN);
            ni = starN;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Taker {
    std::vector<std::string>& Files;
    std::unordered_set<std::string> Taken;

    // Takes a regular picture file once; true when it is a picture (new or not). A name the
    // format table does not know goes by the file's first bytes, as the window opens it: any
    // file named on the command line, and a file without an extension in a folder or pattern
    // (other unknown names there are documents and data of other programs, whose first bytes
    // could pass the looser tests, such as TGA's, by chance).
    bool Take(const std::string& full, bool named) {
        // FIFOs, sockets and devices are never taken: a decode would block or read forever.
        if (!IsRegularFile(full)) return false;
        if (!ImageDecoder::IsSupported(full) &&
            (!(named || ExtensionOf(full).empty()) || !ImageDecoder::IsPictureByContent(full)))
            return false;
        // Exact paths: on Linux "B.png" and "b.png" are two pictures.
        if (Taken.insert(full).second) Files.push_back(full);
        return true;
    }
    bool TakeFolder(const std::string& folder, const std::string* pattern) {
        bool any = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (pattern && !MatchFolded(*pattern, FoldCase(name))) continue;
            if (Take(FullPath(entry.path().string()), false)) any = true;
        }
        return any;
    }
};

}  // namespace

bool ConvertCli::Matches(const std::string& pattern, const std::string& name) {
    return MatchFolded(FoldCase(pattern), FoldCase(name));
}

std::vector<std::string> ConvertCli::Expand(const std::vector<std::string>& inputs,
                                            std::vector<std::string>& notFound) {
    std::vector<std::string> files;
    Taker taker{files, {}};
    for (const std::string& input : inputs) {
        try {
            if (input.empty()) {
                notFound.push_back(input);
                continue;
            }
            struct stat st;
            if (::stat(input.c_str(), &st) == 0) {
                if (S_ISDIR(st.st_mode)) {
                    taker.TakeFolder(input, nullptr);
                } else if (S_ISREG(st.st_mode)) {
                    taker.Take(FullPath(input), true);  // not a picture: dropped without a word
                } else {
                    notFound.push_back(input);  // a FIFO, socket or device
                }
                continue;
            }
            if (input.find_first_of("*?") != std::string::npos) {
                const fs::path p(input);
                const std::string folder =
                    p.has_parent_path() ? p.parent_path().string() : std::string(".");
                const std::string pattern = FoldCase(p.filename().string());
                std::error_code ec;
                if (!fs::is_directory(folder, ec) || !taker.TakeFolder(folder, &pattern))
                    notFound.push_back(input);
                continue;
            }
            notFound.push_back(input);
        } catch (const std::system_error&) {
            notFound.push_back(input);
        } catch (const std::invalid_argument&) {
            notFound.push_back(input);
        }
    }
    return files;
}

// [SECTION] Run

int ConvertCli::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return Run(args, out, err, std::stop_token());
}

int ConvertCli::Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                    std::stop_token cancel) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "/?") {
        out << kUsage;
        out.flush();
        return args.empty() ? 2 : 0;
    }
    std::string error;
    const std::optional<Plan> plan = Parse(args, error);
    if (!plan) {
        Line(err, "lumora convert: " + Printable(error));
        if (!SaysItAll(error)) err << kUsage;
        err.flush();
        return 2;
    }
    std::vector<std::string> notFound;
    const std::vector<std::string> files = Expand(plan->Inputs, notFound);
    for (const std::string& input : notFound)
        Line(err, "not found or not a picture: " + Printable(input));
    if (files.empty()) {
        Line(err, "nothing to convert");
        return 1;
    }
    // Once, before any file: a suffix that makes an output's name too long for the file system.
    // A name too long without the suffix is that one file's failure.
    if (!plan->Settings.Suffix.empty()) {
        BatchSettings bare = plan->Settings;
        bare.Suffix.clear();
        for (const std::string& file : files) {
            if (FileNameOf(BatchConverter::TargetFor(file, plan->Settings)).size() > NAME_MAX &&
                FileNameOf(BatchConverter::TargetFor(file, bare)).size() <= NAME_MAX) {
                Line(err, "lumora convert: " + SuffixTooLong());
                err.flush();
                return 2;
            }
        }
    }
    const int32_t parallelism =
        std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency() / 2), 1, 4);
    std::mutex outLock;
    const BatchResult r = BatchConverter::Run(
        files, plan->Settings,
        [&out, &outLock](int32_t done, int32_t total, const std::string& name) {
            const std::string line =
                "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + Printable(name);
            std::lock_guard lock(outLock);
            Line(out, line);
        },
        cancel, parallelism, nullptr);
    for (const auto& [file, message] : r.Errors)
        Line(err, "failed: " + Printable(file) + ": " + Printable(message));
    std::string summary = std::to_string(r.Converted) + " converted, " + std::to_string(r.Skipped) +
                          " skipped, " + std::to_string(r.Failed) + " failed; " +
                          std::to_string(r.BytesIn / 1024) + " KB in, " +
                          std::to_string(r.BytesOut / 1024) + " KB out";
    if (r.Recycled >= 1)
        summary += "; " + std::to_string(r.Recycled) + " old file" + (r.Recycled == 1 ? "" : "s") +
                   " moved to the Trash";
    if (r.Numbered >= 1)
        summary += "; " + std::to_string(r.Numbered) +
                   " saved as \"name (2)\" because the old file could not be recycled";
    if (r.LeftoversRemoved >= 1)
        summary += "; removed " + std::to_string(r.LeftoversRemoved) + " leftover .part file" +
                   (r.LeftoversRemoved == 1 ? "" : "s") + " of an interrupted run";
    if (r.Cancelled) summary += "; stopped before the end";
    Line(out, summary);
    if (r.Cancelled) return kCancelledExitCode;
    return r.Failed >= 1 || !notFound.empty() ? 1 : 0;
}

}  // namespace lumora
