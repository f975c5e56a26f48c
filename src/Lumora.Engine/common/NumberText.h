// Numbers for people: the user's LC_NUMERIC decimal and grouping characters, read once through a
// private locale object. The process locale stays "C" on purpose, so JSON, settings and every
// parser keep "."; only texts shown to the user go through here.
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

class NumberText {
public:
    // The user's decimal separator and digit-group separator ("" when the locale groups none).
    struct Marks {
        std::string Decimal = ".";
        std::string Group;
        std::string Grouping;  // the locale's grouping sizes, as localeconv reports them
    };
    static const Marks& User();
    // Replaces the marks the functions below use (tests) and returns the ones replaced; null
    // means the user's.
    static const Marks* SetForTesting(const Marks* marks);

    // Exactly `decimals` decimals, rounded half away from zero ("0.000").
    static std::string Fixed(double value, int decimals);
    // At least `minDecimals` and at most `maxDecimals` decimals, trailing zeros beyond the
    // minimum dropped ("0.#" is 0, 1 and "0.0#" is 1, 2).
    static std::string Trimmed(double value, int minDecimals, int maxDecimals);
    // A whole number with digit grouping ("N0").
    static std::string Grouped(int64_t value);
};

}  // namespace lumora
