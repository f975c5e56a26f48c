#include "reports/Scrub.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "common/Utf8Text.h"
#include "text/Regex.h"

namespace lumora {

namespace {

// Step 1. The frames that errors record name their source as ".cpp" or ".h" files.
constexpr const char* kSourceFrame =
    R"( in (?:[A-Za-z]:\\|/)[^\r\n]*?(src[\\/][^\r\n:]+\.(?:cpp|h))(?=:line))";
// Steps 2 to 5: Windows forms, which Linux texts carry too (messages quoting other machines'
// paths, files copied from them).
constexpr const char* kQuotedPath = R"('(?:[A-Za-z]:\\|\\\\)[^'\r\n]*')";
constexpr const char* kDrivePathWithFile =
    R"((?<![\w<])[A-Za-z]:\\[^\r\n'"<>|:*?]*?\.[A-Za-z0-9]{1,8}(?=[\s'",;:)\]]|$))";
constexpr const char* kDrivePath = R"((?<![\w<])[A-Za-z]:\\[^\s'"<>|]*)";
constexpr const char* kUncPath = R"((?<![\w<\\])\\\\[^\s'"<>|]+)";
// Steps 6 to 8: POSIX forms. A path starts at "/" or "~/" that follows no word character and
// none of < > / : . ~ so that URLs ("https://host/a"), fractions ("3/4"), relative paths
// ("./x", "a/b") and the markers themselves ("<path>") stay. Two starts are paths all the same:
// right after a colon unless "//" follows ("key:/home/a", "C:/Users/a"), and right after
// "file://", where file URLs carry their (decoded, see DecodeEscapedPaths) path. A path ending in a
// file name with an extension may hold blanks ("/home/a/b c.png"), like the Windows form of
// step 3.
constexpr const char* kQuotedPosixPath = R"('~?/[^'\r\n]*')";
constexpr const char* kPosixPathWithFile =
    R"((?:(?<![\w<>/:.~])|(?<=:)(?!//)|(?<=[Ff][Ii][Ll][Ee]://)))"
    R"(~?/[^\r\n'"<>|:*?]*?\.[A-Za-z0-9]{1,8}(?=[\s'",;:)\]]|$))";
// At least one character after the slash: a lone "/" between words is no path.
constexpr const char* kPosixPath = R"((?:(?<![\w<>/:.~])|(?<=:)(?!//)|(?<=[Ff][Ii][Ll][Ee]://)))"
                                   R"(~?/[^\s'"<>|]+)";

char AsciiLowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowerText(std::string s) {
    for (char& c : s)
        c = AsciiLowerChar(c);
    return s;
}

// What ends a path in the text (white space, quotes, < > |), as in kPosixPath.
bool EndsPath(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '<' || c == '>' || c == '|';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the file URL scheme starts at `i` of the token: "file://" in any case, not the end of
// a longer scheme ("profile://", "x-file://").
bool StartsFileUrl(std::string_view token, size_t i) {
    static constexpr std::string_view kScheme = "file://";
    if (token.size() - i < kScheme.size()) return false;
    for (size_t k = 0; k < kScheme.size(); ++k)
        if (AsciiLowerChar(token[i + k]) != kScheme[k]) return false;
    return i == 0 || !(std::isalnum(static_cast<unsigned char>(token[i - 1])) ||
                       token[i - 1] == '+' || token[i - 1] == '-' || token[i - 1] == '.');
}

// Where a file URL's scheme starts in the token, or npos.
size_t FindFileUrl(std::string_view token) {
    for (size_t at = token.find("://"); at != std::string_view::npos;
         at = token.find("://", at + 3))
        if (at >= 4 && StartsFileUrl(token, at - 4)) return at - 4;
    return std::string_view::npos;
}

// Appends `c` to `out` and decodes the escape that `c` completes, again and again: a decoded
// byte may complete an escape of its own with what stands before it ("%25" then "2F" is "%2F",
// then "/"), so nested escapes ("%252F", "%25252F") come out in one pass, whatever their depth,
// and the work stays linear in the text (each decoding shortens `out`). This is decoding until
// nothing changes. Bytes that would end a path (white space, quotes, < > |, control characters)
// stay encoded: the token stays one token, and no decoded line break can carry part of a path
// past the steps.
void AppendDecoding(std::string& out, char c) {
    out += c;
    while (out.size() >= 3) {
        const size_t at = out.size() - 3;
        if (out[at] != '%') return;
        const int hi = HexValue(out[at + 1]), lo = HexValue(out[at + 2]);
        if (hi < 0 || lo < 0) return;
        const auto byte = static_cast<unsigned char>(hi * 16 + lo);
        if (EndsPath(byte)) return;
        out.resize(at);
        out += static_cast<char>(byte);
    }
}

// One token: a run of bytes none of which ends a path.
void AppendToken(std::string_view token, std::string& out) {
    std::string text;
    text.reserve(token.size());
    for (const char c : token)
        AppendDecoding(text, c);
    const size_t scheme = FindFileUrl(text);
    if (scheme == std::string::npos) {
        out += text;
        return;
    }
    // A file URL runs to the end of the token. A host other than localhost becomes its first
    // folder ("file://nas/x" -> "file:///nas/x"), so the path steps replace the whole of it and
    // keep the scheme.
    const size_t hostAt = scheme + 7;
    const size_t slash = text.find('/', hostAt);
    const size_t hostEnd = slash == std::string::npos ? text.size() : slash;
    const std::string host = text.substr(hostAt, hostEnd - hostAt);
    out.append(text, 0, hostAt);  // the text before and the scheme
    if (!host.empty() && AsciiLowerText(host) != "localhost") out += "/" + host;
    out.append(text, hostEnd);
}

// Paths in texts are often percent-encoded: in file URLs ("file:///home/a/my%20b.png"), and in
// query strings and form values ("open?path=%2Fhome%2Fa%2Fb.png", "url=%2Froot%2Fx.png"), where
// the escapes also hide the path from the path steps and the user's name from the name step (the
// "F" of "%2F" is a word character before the name). A URL nested in another escapes its escapes
// once more ("%252F"), and so on. Every token (a run up to white space, a quote or < > |) is
// decoded in place until no escape is left in it before the steps run.
std::string DecodeEscapedPaths(const std::string& s) {
    if (s.find('%') == std::string::npos && s.find("://") == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (EndsPath(static_cast<unsigned char>(s[i]))) {
            out += s[i++];
            continue;
        }
        size_t end = i;
        while (end < s.size() && !EndsPath(static_cast<unsigned char>(s[end])))
            ++end;
        AppendToken(std::string_view(s).substr(i, end - i), out);
        i = end;
    }
    return out;
}

struct Step {
    Regex pattern;
    std::string prefix;
    int group;
    std::string suffix;
    // A substring without which the pattern cannot match: texts without it skip the step.
    std::string needs;
};

std::string ReadUser() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_name)
        return result->pw_name;
    return {};
}

}  // namespace

const ScrubNames& ScrubNames::Current() {
    static const ScrubNames names = [] {
        ScrubNames n;
        n.User = ValidUtf8(ReadUser());
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
            const std::string whole = ValidUtf8(host);
            n.Computer.push_back(whole);
            const size_t dot = whole.find('.');
            if (dot != std::string::npos && dot > 0) n.Computer.push_back(whole.substr(0, dot));
        }
        char domain[256] = {};
        if (getdomainname(domain, sizeof domain - 1) == 0 && domain[0] != '\0' &&
            std::string_view(domain) != "(none)")
            n.Domain = ValidUtf8(domain);
        return n;
    }();
    return names;
}

struct Scrubber::Impl {
    std::vector<Step> steps;

    void Add(const char* pattern, std::string prefix, int group, std::string suffix,
             std::string needs) {
        steps.push_back(
            Step{Regex(pattern), std::move(prefix), group, std::move(suffix), std::move(needs)});
    }

    void AddName(const std::string& name, const char* marker) {
        // Two letters are too common to mean the user ("li", "ab"); such names stay everywhere.
        if (Utf16Length(name) < 3) return;
        const std::string pattern = "(?<![\\w])" + Regex::Escape(name) + "(?![\\w])";
        steps.push_back(Step{Regex(pattern, Regex::IgnoreCase), marker, -1, {}, {}});
    }
};

Scrubber::Scrubber(const ScrubNames& names, uint32_t matchLimit) : impl_(std::make_unique<Impl>()) {
    impl_->Add(kSourceFrame, " in ", 1, {}, ":line");
    impl_->Add(kQuotedPath, "'<path>'", -1, {}, "'");
    impl_->Add(kDrivePathWithFile, "<path>", -1, {}, ":\\");
    impl_->Add(kDrivePath, "<path>", -1, {}, ":\\");
    impl_->Add(kUncPath, "<path>", -1, {}, "\\\\");
    impl_->Add(kQuotedPosixPath, "'<path>'", -1, {}, "'");
    impl_->Add(kPosixPathWithFile, "<path>", -1, {}, "/");
    impl_->Add(kPosixPath, "<path>", -1, {}, "/");
    impl_->AddName(names.User, "<user>");
    // The whole host name first: its first label alone would leave the rest of it behind.
    for (const std::string& c : names.Computer)
        impl_->AddName(c, "<computer>");
    impl_->AddName(names.Domain, "<domain>");
    if (matchLimit != 0)
        for (Step& step : impl_->steps)
            step.pattern.SetMatchLimit(matchLimit);
}

Scrubber::~Scrubber() = default;

std::string Scrubber::Run(std::string_view text) const {
    if (text.empty()) return {};
    // Decoding may join bytes into sequences that are not UTF-8: checked after it.
    std::string s = ValidUtf8(DecodeEscapedPaths(std::string(text)));
    try {
        for (const Step& step : impl_->steps) {
            if (!step.needs.empty() && s.find(step.needs) == std::string::npos) continue;
            s = step.pattern.Replace(s, step.prefix, step.group, step.suffix);
        }
    } catch (const RegexError&) {
        // A text that could not be checked may still hold a path or a name: none of it goes.
        return kWithheld;
    }
    return s;
}

const Scrubber& Scrubber::Current() {
    static const Scrubber scrubber(ScrubNames::Current());
    return scrubber;
}

}  // namespace lumora
