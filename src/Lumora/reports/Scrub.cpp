#include "reports/Scrub.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "common/Utf8Text.h"
#include "reports/ScrubPaths.h"
#include "text/Regex.h"

namespace lumora {

namespace {

char AsciiLowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowerText(std::string s) {
    for (char& c : s)
        c = AsciiLowerChar(c);
    return s;
}

// What ends a token in the text: white space, quotes, < > | and control characters.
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

// The control characters and the white space beyond ASCII that a "\u" escape could bring in:
// they would end a path in the middle, as the ASCII ones would.
bool IsWideSpace(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0xA0) || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The escape that ends `out`, if any: "%" and two hexadecimal digits (URLs, forms), and the
// backslash forms of C, JSON, Python and shells: "\x" and two hexadecimal digits, "\u" and
// four, "\U" and eight, and "\" and three octal digits. Sets `at` to where it starts and
// `codePoint` to what it stands for; a "%", "\x" or octal escape stands for a byte.
bool EscapeAtEnd(const std::string& out, size_t& at, uint32_t& codePoint, bool& isByte) {
    auto hex = [&out](size_t from, size_t count, uint32_t& value) {
        value = 0;
        for (size_t k = from; k < from + count; ++k) {
            const int d = HexValue(out[k]);
            if (d < 0) return false;
            value = value * 16 + static_cast<uint32_t>(d);
        }
        return true;
    };
    const size_t n = out.size();
    isByte = true;
    if (n >= 3 && out[n - 3] == '%' && hex(n - 2, 2, codePoint)) {
        at = n - 3;
        return true;
    }
    if (n >= 4 && out[n - 4] == '\\' && (out[n - 3] == 'x' || out[n - 3] == 'X') &&
        hex(n - 2, 2, codePoint)) {
        at = n - 4;
        return true;
    }
    if (n >= 4 && out[n - 4] == '\\' && out[n - 3] >= '0' && out[n - 3] <= '3' &&
        out[n - 2] >= '0' && out[n - 2] <= '7' && out[n - 1] >= '0' && out[n - 1] <= '7') {
        at = n - 4;
        codePoint = static_cast<uint32_t>((out[n - 3] - '0') * 64 + (out[n - 2] - '0') * 8 +
                                          (out[n - 1] - '0'));
        return true;
    }
    isByte = false;
    if (n >= 6 && out[n - 6] == '\\' && out[n - 5] == 'u' && hex(n - 4, 4, codePoint)) {
        at = n - 6;
        return true;
    }
    if (n >= 10 && out[n - 10] == '\\' && out[n - 9] == 'U' && hex(n - 8, 8, codePoint)) {
        at = n - 10;
        return true;
    }
    return false;
}

// Appends `c` to `out` and decodes the escape that `c` completes, again and again: a decoded
// byte may complete an escape of its own with what stands before it ("%25" then "2F" is "%2F",
// "\x5C" then "x2F" is "\x2F", then "/"), so nested and mixed escapes ("%252F", "%5Cx2F") come
// out in one pass, whatever their depth, and the work stays linear in the text (each decoding
// shortens `out`). This is decoding until nothing changes. Left as they stand: bytes that would
// end a path (white space, quotes, < > |, control characters), so the token stays one token and
// no decoded line break can carry part of a path past the steps (white space and control
// characters beyond ASCII too); half surrogates and values past U+10FFFF; and a backslash that
// belongs to a Windows root ("C:\x64", "\\100server"), whose decoding would break the root that the
// path steps look for.
void AppendDecoding(std::string& out, char c) {
    out += c;
    size_t at = 0;
    uint32_t cp = 0;
    bool isByte = false;
    while (EscapeAtEnd(out, at, cp, isByte)) {
        if (cp < 0x80 && EndsPath(static_cast<unsigned char>(cp))) return;
        if (!isByte && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || IsWideSpace(cp))) return;
        if (out[at] == '\\' && at > 0 &&
            (out[at - 1] == '\\' || (at > 1 && out[at - 1] == ':' &&
                                     std::isalpha(static_cast<unsigned char>(out[at - 2])))))
            return;
        out.resize(at);
        if (isByte)
            out += static_cast<char>(cp);
        else
            AppendUtf8(out, cp);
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
// once more ("%252F"), and so on. Strings written by programs carry backslash escapes instead
// ("\x2Fhome\x2Fa", "\u002F", "\057"), with the same effect. Every token (a run up to white
// space, a quote or < > |) is decoded in place until no escape is left in it before the steps
// run.
std::string DecodeEscapedPaths(const std::string& s) {
    if (s.find('%') == std::string::npos && s.find('\\') == std::string::npos &&
        s.find("://") == std::string::npos)
        return s;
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

    void AddName(const std::string& name, const char* marker) {
        // Two letters are too common to mean the user ("li", "ab"); such names stay everywhere.
        const size_t length = Utf16Length(name);
        if (length < 3) return;
        // A name is personal wherever it stands, joined to digits or "_" ("anna_pics",
        // "2024anna99") as much as alone. Up to 4 characters it is also often a piece of other
        // words ("rooted", "username", "savannah"), so there it must not be joined to letters;
        // from 5 characters on it is replaced inside words too ("zorbuserpics"), where a chance
        // match is rare and costs a word of the report, and a kept one costs the user's name.
        std::string pattern = Regex::Escape(name);
        if (length <= 4) pattern = "(?<![\\p{L}\\p{M}])" + pattern + "(?![\\p{L}\\p{M}])";
        steps.push_back(Step{Regex(pattern, Regex::IgnoreCase), marker, -1, {}, {}});
    }
};

Scrubber::Scrubber(const ScrubNames& names, uint32_t matchLimit) : impl_(std::make_unique<Impl>()) {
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

std::string Scrubber::Run(std::string_view text, size_t* work) const {
    if (text.empty()) return {};
    // Decoding may join bytes into sequences that are not UTF-8: checked after it.
    std::string s = ScrubPaths(ValidUtf8(DecodeEscapedPaths(std::string(text))), work);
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
