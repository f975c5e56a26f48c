// Removing personal data from report texts: source paths keep only their part below "src",
// file and folder paths (Windows drive, network and POSIX forms) become "<path>", and the user's,
// the computer's and the domain's names become "<user>", "<computer>" and "<domain>".
//
// First, escapes are decoded in every token: percent escapes and the backslash forms "\xHH",
// "\uHHHH", "\UHHHHHHHH" and "\ooo", nested ones included (see Scrub.cpp). Then the
// replacements run in a fixed order, each once over the whole text, every match left to right
// without overlaps (steps 1 to 8 in ScrubPaths.h, linear in the text's length):
//   1. source frames " in <root>...src/<file>.cpp" before ":line" -> " in src/<file>.cpp"
//   2. quoted Windows paths               -> '<path>'
//   3. Windows drive paths ending in a file name with an extension -> <path> (what follows stays)
//   4. other Windows drive paths          -> <path>
//   5. network paths \\server\share...    -> <path>
//   6. quoted POSIX paths '/...' '~/...'  -> '<path>'
//   7. POSIX paths ending in a file name with an extension -> <path>
//   8. other POSIX paths, to white space or a quote        -> <path>
//      (on over blanks inside names that exist on this machine: "/home/a/Holiday in Rome")
//   9. the names, ignoring case, each only when it has at least 3 characters: names of 3 or 4
//      characters where no letter stands right before or after them, longer ones wherever they
//      stand
// An apostrophe ends a path only as a quote: one that a word character follows belongs to a
// name ("/home/a/Summer's Photos/r.txt" is one path).
// Scrubbing fails closed: when a pattern cannot finish on a text, the whole text is withheld.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// The names a report must not carry.
struct ScrubNames {
    std::string User;                   // the login name of the effective user
    std::vector<std::string> Computer;  // the host name, whole and up to its first "."
    std::string Domain;                 // the NIS domain, empty when the system has none

    // The names of this process's user and machine, read once.
    static const ScrubNames& Current();
};

class Scrubber {
public:
    // The extension of the program's own source files that step 1 keeps (".h" too).
    static constexpr const char* kSourceExtension = ".cpp";
    static constexpr const char* kWithheld =
        "<text removed: it could not be checked for personal data>";

    // `matchLimit` caps each name pattern's work per match attempt (0: PCRE2's default); tests
    // lower it to see the scrubber fail closed.
    explicit Scrubber(const ScrubNames& names, uint32_t matchLimit = 0);
    ~Scrubber();
    Scrubber(const Scrubber&) = delete;
    Scrubber& operator=(const Scrubber&) = delete;

    // Empty or no text gives empty text. Bytes that are not UTF-8 become U+FFFD first. `work`,
    // when given, is increased by the byte tests the path steps made (see ScrubPaths).
    std::string Run(std::string_view text, size_t* work = nullptr) const;

    // The scrubber for this process's names, made on first use.
    static const Scrubber& Current();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumora
