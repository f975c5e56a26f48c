// Regular expressions over UTF-8 text (PCRE2, 8-bit library): Unicode-aware classes (\w, \s, \d
// take Unicode properties) and case folding, lookbehind and lookahead, compiled once and run
// through the JIT when the build has it.
//
// Offers: Regex (compile), Regex::Replace (every match, left to right, without overlaps,
// replaced by a literal text or by the text of one capture group). A match that PCRE2 gives up
// on (its match or depth limits) is reported as RegexError, never as "no match", so callers that
// guard data can fail closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Regex {
public:
    enum Flags : unsigned {
        None = 0,
        IgnoreCase = 1,
    };

    // Throws RegexError when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // Replaces every match in `text` (which must be valid UTF-8) by `prefix`, the text of
    // capture group `group` (nothing when group < 0) and `suffix`. Throws RegexError when a
    // match cannot be finished or the text is not valid UTF-8.
    std::string Replace(std::string_view text, std::string_view prefix, int group = -1,
                        std::string_view suffix = {}) const;
    // Caps the work of one match attempt (PCRE2's match limit; 0 keeps PCRE2's default of ten
    // million steps). A match that reaches it throws RegexError.
    void SetMatchLimit(uint32_t limit);

    // The text of capture group `group` of every match, left to right, without overlaps; a match
    // whose group did not take part adds nothing. Throws as Replace does.
    std::vector<std::string> Captures(std::string_view text, int group) const;

    // True when the pattern matches somewhere in `text`. Throws as Replace does.
    bool Search(std::string_view text) const;

    // The text with every pattern metacharacter escaped, so that it matches itself literally.
    static std::string Escape(std::string_view literal);

private:
    // Calls `onMatch` with the match's offset pairs and their count for every match in `text`,
    // left to right, without overlaps; an empty match steps one character on.
    void EachMatch(std::string_view text,
                   const std::function<void(const size_t* ovector, int count)>& onMatch) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora
