// The name order of every folder listing: runs of digits compare by their value ("img2" before
// "img10"), letters without regard to case or accents first ("ą" among the a's), in the user's
// collation locale; names that still tie are ordered by their bytes, so two distinct names never
// compare equal.
//
// An ICU collator of the LC_ALL / LC_COLLATE / LANG locale (the root order for C and POSIX) with
// numeric collation on and secondary strength. A listing takes one sort key per name (Key) and
// compares keys with memcmp; Compare builds both keys, which gives the same order.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

class NaturalComparer {
public:
    // Negative, zero or positive. Zero only for identical bytes.
    static int Compare(std::string_view x, std::string_view y);
    // Null sorts first; the same object (or two nulls) is equal.
    static int Compare(const std::string* x, const std::string* y);

    // The collation key of a UTF-8 name; bytes that are not UTF-8 count as U+FFFD. Keys compare
    // with memcmp (std::string's own <).
    static std::string Key(std::string_view name);

    // The tie-break of names with equal keys: the order of their UTF-16 forms (code points,
    // except that those above U+FFFF come before U+E000 to U+FFFF), taken from the UTF-8 bytes.
    static int Ordinal(std::string_view x, std::string_view y);

    // The collation locale in use: "" for the root order.
    static const std::string& Locale();
    // The locale that a POSIX locale name selects: "cs_CZ.UTF-8@euro" gives "cs_CZ"; "C",
    // "POSIX" and "" give "" (root).
    static std::string LocaleFromPosix(std::string_view posix);
};

}  // namespace lumora
