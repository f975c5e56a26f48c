#include "reports/Scrub.h"

#include <pwd.h>
#include <unistd.h>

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
// ("./x", "a/b") and the markers themselves ("<path>") stay. A path ending in a file name with
// an extension may hold blanks ("/home/a/b c.png"), like the Windows form of step 3.
constexpr const char* kQuotedPosixPath = R"('~?/[^'\r\n]*')";
constexpr const char* kPosixPathWithFile =
    R"((?<![\w<>/:.~])~?/[^\r\n'"<>|:*?]*?\.[A-Za-z0-9]{1,8}(?=[\s'",;:)\]]|$))";
// At least one character after the slash: a lone "/" between words is no path.
constexpr const char* kPosixPath = R"((?<![\w<>/:.~])~?/[^\s'"<>|]+)";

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
    std::string s = ValidUtf8(text);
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
