#define PCRE2_CODE_UNIT_WIDTH 8
#include "text/Regex.h"

#include <pcre2.h>

namespace lumora {

namespace {

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    return n > 0 ? std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n))
                 : "PCRE2 error " + std::to_string(code);
}

struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code)
        : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!data) throw RegexError("out of memory for a regular-expression match");
    }
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

}  // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;  // null: PCRE2's defaults
    // Only what was made is freed: when PCRE2 could not be loaded, the constructor's first call
    // throws and this runs during the unwinding, where a second throw from the library's
    // forwarders would end the process.
    ~Impl() {
        if (context) pcre2_match_context_free(context);
        if (code) pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags & IgnoreCase) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                options, &error, &offset, nullptr);
    if (!impl_->code)
        throw RegexError("bad pattern at " + std::to_string(offset) + ": " + ErrorText(error));
    // Without the JIT (a build or a system that lacks it) the interpreter gives the same matches,
    // only slower.
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

void Regex::SetMatchLimit(uint32_t limit) {
    if (!impl_->context) {
        impl_->context = pcre2_match_context_create(nullptr);
        if (!impl_->context) throw RegexError("out of memory for a regular-expression context");
    }
    pcre2_set_match_limit(impl_->context, limit == 0 ? 10'000'000 : limit);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::string Regex::Replace(std::string_view text, std::string_view prefix, int group,
                           std::string_view suffix) const {
    std::string out;
    size_t copied = 0;  // text before this offset is already in `out`
    EachMatch(text, [&](const size_t* ov, int rc) {
        if (out.empty()) out.reserve(text.size());
        out.append(text.data() + copied, ov[0] - copied);
        out.append(prefix);
        if (group >= 0 && group < rc && ov[2 * group] != PCRE2_UNSET)
            out.append(text.data() + ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
        out.append(suffix);
        copied = ov[1];
    });
    if (copied == 0 && out.empty()) return std::string(text);
    out.append(text.data() + copied, text.size() - copied);
    return out;
}

std::vector<std::string> Regex::Captures(std::string_view text, int group) const {
    std::vector<std::string> out;
    EachMatch(text, [&](const size_t* ov, int rc) {
        if (group >= 0 && group < rc && ov[2 * group] != PCRE2_UNSET)
            out.emplace_back(text.data() + ov[2 * group], ov[2 * group + 1] - ov[2 * group]);
    });
    return out;
}

void Regex::EachMatch(std::string_view text,
                      const std::function<void(const size_t* ovector, int count)>& onMatch) const {
    MatchData md(impl_->code);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    size_t start = 0;
    uint32_t options = 0;
    while (start <= text.size()) {
        const int rc =
            pcre2_match(impl_->code, subject, text.size(), start, options, md.data, impl_->context);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) throw RegexError(ErrorText(rc));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
        onMatch(ov, rc);
        size_t next = ov[1];
        if (next == ov[0]) {
            // An empty match: step one character on so the search always advances.
            if (next >= text.size()) break;
            ++next;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
        }
        start = next;
        // Validity was checked on the first call; later calls on the same text skip it.
        options = PCRE2_NO_UTF_CHECK;
    }
}

bool Regex::Search(std::string_view text) const {
    MatchData md(impl_->code);
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                               0, 0, md.data, impl_->context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw RegexError(ErrorText(rc));
    return true;
}

std::string Regex::Escape(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (const char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Every ASCII character that is not a letter or digit is escaped; PCRE2 takes an escaped
        // non-alphanumeric as itself. Bytes of other characters stay as they are.
        if (u < 0x80 &&
            !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            if (c == '\0') {
                out += "\\x{0}";
                continue;
            }
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace lumora
