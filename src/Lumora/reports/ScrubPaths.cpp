// Sections:
//   [SECTION] Characters
//   [SECTION] Cursors and the replacing pass
//   [SECTION] Step 1: source frames
//   [SECTION] Steps 2 and 6: quoted paths
//   [SECTION] Steps 3 and 7: paths ending in a file name
//   [SECTION] Steps 4, 5 and 8: paths up to white space
//   [SECTION] Names with blanks that the file system holds
#include "reports/ScrubPaths.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>

#include "common/Utf8Text.h"
#include "reports/Scrub.h"

namespace lumora {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// [SECTION] Characters

bool IsWordCodePoint(uint32_t cp) {
    if (cp < 0x80)
        return (cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
               cp == '_';
    // Letters and digits of every script, as the C.UTF-8 locale (built into the C library)
    // classifies them.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return utf8 && iswalnum_l(static_cast<wint_t>(cp), utf8);
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiAlnum(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9');
}

bool OneOf(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

// The white space of the patterns this scanner stands for: ASCII's, and Unicode's separators.
bool IsSpaceAt(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
    if (c != 0xC2 && c != 0xE1 && c != 0xE2 && c != 0xE3) return false;
    size_t at = i;
    const uint32_t cp = NextCodePoint(s, at);
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool IsWordBefore(std::string_view s, size_t i) {
    if (i == 0) return false;
    size_t start = i - 1;
    while (start > 0 && i - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    return IsWordCodePoint(NextCodePoint(s, start));
}

// An apostrophe that a word character follows is part of a name ("Summer's Photos", "O'Brien",
// "l'été"); any other one is a quote, which ends a path. So a path runs past the apostrophe of a
// folder's name, and a quoted path still ends at its closing quote.
bool IsQuoteAt(std::string_view s, size_t i) {
    return s[i] == '\'' && !IsWordAt(s, i + 1);
}

bool IsDriveRootAt(std::string_view s, size_t i) {
    return i + 2 < s.size() && IsAsciiLetter(s[i]) && s[i + 1] == ':' && s[i + 2] == '\\';
}

// [SECTION] Cursors and the replacing pass

// The first position in [from, limit) where a test holds, or kNone. An answer stays right for
// every later `from` up to it, and the steps ask with `from` never decreasing, so over all the
// questions of one pass each position is tested about once: the scanning that a pattern would
// restart at every root is done once.
template <class Test>
class Next {
public:
    Next(size_t limit, Test test, size_t& work)
        : limit_(limit), test_(std::move(test)), work_(work) {}

    size_t From(size_t from) {
        if (known_ && from >= from_ && (at_ == kNone || from <= at_)) return at_;
        size_t i = from;
        for (; i < limit_; ++i) {
            ++work_;
            if (test_(i)) break;
        }
        known_ = true;
        from_ = from;
        at_ = i < limit_ ? i : kNone;
        return at_;
    }

private:
    size_t limit_;
    Test test_;
    size_t& work_;
    bool known_ = false;
    size_t from_ = 0, at_ = kNone;
};

// One pass: `match(p, with)` gives the end of the match that starts at p (and its replacement
// in `with`) or kNone; matches are replaced left to right, the next one searched from the end of
// the last.
template <class Match>
std::string ReplaceEach(std::string_view s, size_t& work, Match match) {
    std::string out;
    std::string with;
    size_t copied = 0;
    for (size_t p = 0; p < s.size();) {
        ++work;
        with.clear();
        const size_t end = match(p, with);
        if (end == kNone) {
            ++p;
            continue;
        }
        out.append(s.substr(copied, p - copied));
        out += with;
        copied = p = end;
    }
    if (copied == 0) return std::string(s);
    out.append(s.substr(copied));
    return out;
}

// [SECTION] Step 1: source frames

// " in " and a root, then the shortest run on the line that reaches "src" and a separator from
// where a name with the sources' extension runs to ":line": the frame keeps its part from "src".
std::string SourceFrames(std::string_view s, size_t& work) {
    if (s.find(":line") == std::string_view::npos) return std::string(s);
    const size_t n = s.size();
    const std::string_view ext = Scrubber::kSourceExtension;
    Next breaks(
        n, [s](size_t i) { return s[i] == '\r' || s[i] == '\n'; }, work);
    Next stops(
        n, [s](size_t i) { return s[i] == ':' || s[i] == '\r' || s[i] == '\n'; }, work);
    // The name after "src/" cannot hold a colon, so it ends at the first stop; that must be
    // ":line", after at least one character and the extension.
    auto frameEnd = [&](size_t q) -> size_t {
        const size_t c = stops.From(q + 4);
        if (c == kNone || s.compare(c, 5, ":line") != 0) return kNone;
        if (c >= q + 5 + ext.size() && s.compare(c - ext.size(), ext.size(), ext) == 0) return c;
        if (c >= q + 7 && s.compare(c - 2, 2, ".h") == 0) return c;
        return kNone;
    };
    Next sources(
        n,
        [&](size_t q) {
            return q + 3 < n && s.compare(q, 3, "src") == 0 &&
                   (s[q + 3] == '/' || s[q + 3] == '\\') && frameEnd(q) != kNone;
        },
        work);
    return ReplaceEach(s, work, [&](size_t p, std::string& with) -> size_t {
        if (s.compare(p, 4, " in ") != 0) return kNone;
        size_t r = 0;
        if (IsDriveRootAt(s, p + 4))
            r = p + 7;
        else if (p + 4 < n && s[p + 4] == '/')
            r = p + 5;
        else
            return kNone;
        const size_t q = sources.From(r);
        if (q == kNone) return kNone;
        if (const size_t b = breaks.From(r); b != kNone && b < q) return kNone;
        const size_t c = frameEnd(q);
        with = " in ";
        with.append(s.substr(q, c - q));
        return c;
    });
}

// [SECTION] Steps 2 and 6: quoted paths

// A quote, a root (Windows: a drive root or two backslashes; POSIX: "/" or "~/"), and the rest to
// the closing quote on the same line, all replaced by '<path>'.
std::string QuotedPaths(std::string_view s, size_t& work, bool windows) {
    if (s.find('\'') == std::string_view::npos) return std::string(s);
    const size_t n = s.size();
    Next closes(
        n, [s](size_t i) { return s[i] == '\r' || s[i] == '\n' || IsQuoteAt(s, i); }, work);
    return ReplaceEach(s, work, [&](size_t p, std::string& with) -> size_t {
        if (s[p] != '\'' || p + 1 >= n) return kNone;
        size_t r = 0;
        if (windows && IsDriveRootAt(s, p + 1))
            r = p + 4;
        else if (windows && s.compare(p + 1, 2, "\\\\") == 0)
            r = p + 3;
        else if (!windows && s[p + 1] == '/')
            r = p + 2;
        else if (!windows && s.compare(p + 1, 2, "~/") == 0)
            r = p + 3;
        else
            return kNone;
        const size_t j = closes.From(r);
        if (j == kNone || s[j] != '\'') return kNone;
        with = "'<path>'";
        return j + 1;
    });
}

// A drive root that follows no word character and no "<".
bool StartsDrivePath(std::string_view s, size_t p) {
    return IsDriveRootAt(s, p) && (p == 0 || !(IsWordBefore(s, p) || s[p - 1] == '<'));
}

// "/" or "~/" that follows no word character and none of < > / : . ~ (so that URLs, fractions,
// relative paths and the markers stay), or that follows a colon without "//" ("key:/home/a",
// "C:/Users"), or "file://". `r` is set to where the path's first name begins.
bool StartsPosixPath(std::string_view s, size_t p, size_t& r) {
    if (s[p] == '/')
        r = p + 1;
    else if (s[p] == '~' && p + 1 < s.size() && s[p + 1] == '/')
        r = p + 2;
    else
        return false;
    if (p == 0) return true;
    const char before = s[p - 1];
    if (!OneOf(before, "<>/:.~") && !IsWordBefore(s, p)) return true;
    if (before == ':' && s.compare(p, 2, "//") != 0) return true;
    if (p < 7 || s.compare(p - 3, 3, "://") != 0) return false;
    for (size_t k = 0; k < 4; ++k)
        if ((s[p - 7 + k] | 0x20) != "file"[k]) return false;
    return true;
}

// [SECTION] Steps 3 and 7: paths ending in a file name

// From the root, the shortest run that ends in "." and 1 to 8 ASCII letters or digits, followed
// by white space, a quote, one of , ; : ) ] or the end of the text. The run holds no line break,
// none of " < > | : * ? and no quote; blanks it may hold ("/home/a/b c.png").
std::string PathsEndingInAFile(std::string_view s, size_t& work, bool windows) {
    const size_t n = s.size();
    Next forbidden(
        n, [s](size_t i) { return OneOf(s[i], "\r\n\"<>|:*?") || IsQuoteAt(s, i); }, work);
    // The name's extension is the whole run of letters and digits before e, after a dot.
    auto endsAFile = [s, n](size_t e) {
        if (e < n && !IsSpaceAt(s, e) && !OneOf(s[e], "'\",;:)]")) return false;
        size_t a = 0;
        while (a < 9 && a < e && IsAsciiAlnum(s[e - 1 - a]))
            ++a;
        return a >= 1 && a <= 8 && e > a && s[e - a - 1] == '.';
    };
    Next ends(n + 1, endsAFile, work);
    return ReplaceEach(s, work, [&](size_t p, std::string& with) -> size_t {
        size_t r = 0;
        if (windows) {
            if (!StartsDrivePath(s, p)) return kNone;
            r = p + 3;
        } else if (!StartsPosixPath(s, p, r)) {
            return kNone;
        }
        // The root's last character is a separator, so no extension found from r reaches back
        // into it.
        const size_t e = ends.From(r);
        if (e == kNone) return kNone;
        if (const size_t f = forbidden.From(r); f != kNone && f < e) return kNone;
        with = "<path>";
        return e;
    });
}

// [SECTION] Names with blanks that the file system holds

// Whether paths exist on this machine, each asked once per text, and at most kLookups of them:
// a text made to be dense with paths costs a bounded number of system calls, after which paths
// end at blanks as the text alone says.
class Lookups {
public:
    static constexpr int kLookups = 256;

    bool Exists(std::string path) {
        // A system call would read the name only up to a NUL.
        if (path.find('\0') != std::string::npos) return false;
        if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
            const char* home = std::getenv("HOME");
            if (!home || home[0] != '/') return false;
            path.replace(0, 1, home);
        }
        if (const auto known = known_.find(path); known != known_.end()) return known->second;
        if (left_ == 0) return false;
        --left_;
        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        known_.emplace(std::move(path), exists);
        return exists;
    }

private:
    std::unordered_map<std::string, bool> known_;
    int left_ = kLookups;
};

// A folder's or a file's name may hold blanks ("/home/a/Holiday in Rome/x"), which the text
// cannot tell from the words after a path; the file system can. A POSIX path that the text ends
// at a blank (`end`), in a folder that exists, is taken on over the words after it to the longest
// prefix that names an existing entry and ends at white space, a quote, one of < > | : , ; ) ]
// or the line's end; or at a separator, after which the path goes on to white space again, and
// the same question is asked at its next blank. The new end is returned.
template <class Ends>
size_t OverNamesWithBlanks(std::string_view s, size_t p, size_t end, Ends& ends, Lookups& fs,
                           size_t& work) {
    // A name holds at most 255 bytes.
    constexpr size_t kLongestName = 255;
    const size_t n = s.size();
    while (end < n && (s[end] == ' ' || s[end] == '\t')) {
        const size_t slash = s.rfind('/', end - 1);
        if (slash == std::string_view::npos || slash < p) return end;
        if (!fs.Exists(std::string(s.substr(p, slash + 1 - p)))) return end;
        size_t best = kNone;
        for (size_t k = end + 1; k <= n && k <= slash + 1 + kLongestName; ++k) {
            ++work;
            const bool last = k == n || s[k] == '\r' || s[k] == '\n';
            if ((last || s[k] == '/' || IsSpaceAt(s, k) || OneOf(s[k], "'\"<>|:,;)]")) &&
                fs.Exists(std::string(s.substr(p, k - p))))
                best = k;
            if (last || s[k] == '/') break;
        }
        if (best == kNone) return end;
        if (best == n || s[best] != '/') return best;
        end = ends.From(best);
        if (end == kNone) end = n;
    }
    return end;
}

// [SECTION] Steps 4, 5 and 8: paths up to white space

enum class Root { Drive, Network, Posix };

// From the root to the first white space, one of " < > | or quote; a network path needs at
// least one character after its two backslashes, a POSIX path one after its slash. A POSIX path
// goes on over blanks that are part of names on this machine.
std::string PathsToWhiteSpace(std::string_view s, size_t& work, Root root) {
    const size_t n = s.size();
    Lookups fs;
    Next ends(
        n, [s](size_t i) { return IsSpaceAt(s, i) || OneOf(s[i], "\"<>|") || IsQuoteAt(s, i); },
        work);
    return ReplaceEach(s, work, [&](size_t p, std::string& with) -> size_t {
        size_t r = 0;
        switch (root) {
            case Root::Drive:
                if (!StartsDrivePath(s, p)) return kNone;
                r = p + 3;
                break;
            case Root::Network:
                if (s.compare(p, 2, "\\\\") != 0 ||
                    (p > 0 && (IsWordBefore(s, p) || OneOf(s[p - 1], "<\\"))))
                    return kNone;
                r = p + 2;
                break;
            case Root::Posix:
                if (!StartsPosixPath(s, p, r)) return kNone;
                break;
        }
        size_t end = ends.From(r);
        if (end == kNone) end = n;
        if (root != Root::Drive && end == r) return kNone;
        if (root == Root::Posix) end = OverNamesWithBlanks(s, p, end, ends, fs, work);
        with = "<path>";
        return end;
    });
}

}  // namespace

bool IsWordAt(std::string_view text, size_t i) {
    if (i >= text.size()) return false;
    return IsWordCodePoint(NextCodePoint(text, i));
}

std::string ScrubPaths(std::string_view text, size_t* work) {
    size_t count = 0;
    std::string s = SourceFrames(text, count);
    if (s.find('\'') != std::string::npos) s = QuotedPaths(s, count, true);
    if (s.find(":\\") != std::string::npos) {
        s = PathsEndingInAFile(s, count, true);
        s = PathsToWhiteSpace(s, count, Root::Drive);
    }
    if (s.find("\\\\") != std::string::npos) s = PathsToWhiteSpace(s, count, Root::Network);
    if (s.find('\'') != std::string::npos) s = QuotedPaths(s, count, false);
    if (s.find('/') != std::string::npos) {
        s = PathsEndingInAFile(s, count, false);
        s = PathsToWhiteSpace(s, count, Root::Posix);
    }
    if (work) *work += count;
    return s;
}

}  // namespace lumora
