#include "browse/NaturalComparer.h"

#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace lumora {

namespace {

struct CollatorClose {
    void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorClose>;

// The process's collator, configured once; each thread sorts with its own clone, since ICU
// promises thread safety for a collator's comparisons but a clone costs little and removes the
// question.
const UCollator* BaseCollator() {
    static UCollator* base = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCollator* c = ucol_open(NaturalComparer::Locale().c_str(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            c = ucol_open("", &status);
        }
        if (U_FAILURE(status) || !c) return static_cast<UCollator*>(nullptr);
        // Digits by value, and secondary strength: accents count, case does not (our own byte
        // tie-break orders case-only differences afterwards).
        ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setAttribute(c, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        return c;
    }();
    return base;
}

UCollator* ThreadCollator() {
    thread_local CollatorPtr clone = [] {
        const UCollator* base = BaseCollator();
        if (!base) return CollatorPtr();
        UErrorCode status = U_ZERO_ERROR;
        UCollator* c = ucol_clone(base, &status);
        return U_SUCCESS(status) ? CollatorPtr(c) : CollatorPtr();
    }();
    return clone.get();
}

// Code points in UTF-16 code-unit order: supplementary ones (surrogate pairs, D800-DFFF) come
// before U+E000-U+FFFF. A byte that is not UTF-8 sorts after every code point, by its value.
int32_t Utf16Rank(int32_t cp, uint8_t firstByte) {
    if (cp < 0) return 0x200000 + firstByte;
    if (cp >= 0xE000 && cp <= 0xFFFF) return cp + 0x100000;
    if (cp >= 0x10000) return 0xD800 + (cp - 0x10000);
    return cp;
}

}  // namespace

std::string NaturalComparer::LocaleFromPosix(std::string_view posix) {
    std::string s(posix.substr(0, posix.find_first_of(".@")));
    if (s == "C" || s == "POSIX") return "";
    return s;
}

const std::string& NaturalComparer::Locale() {
    static const std::string locale = [] {
        for (const char* var : {"LC_ALL", "LC_COLLATE", "LANG"}) {
            const char* v = std::getenv(var);
            if (v && *v) return LocaleFromPosix(v);
        }
        return std::string();
    }();
    return locale;
}

std::string NaturalComparer::Key(std::string_view name) {
    UCollator* c = ThreadCollator();
    if (!c) return std::string(name);  // no ICU data: byte order still sorts
    thread_local std::vector<UChar> units;
    // A UTF-8 name never needs more UTF-16 units than it has bytes.
    if (units.size() < name.size() + 1) units.resize(name.size() + 1);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    int32_t substitutions = 0;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, name.data(),
                         static_cast<int32_t>(name.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) return std::string(name);
    std::string key(std::max<size_t>(32, name.size() * 2), '\0');
    int32_t need = ucol_getSortKey(c, units.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                                   static_cast<int32_t>(key.size()));
    if (need > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(need));
        need = ucol_getSortKey(c, units.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                               static_cast<int32_t>(key.size()));
    }
    // The key ends with one 0 byte and holds no other: dropping it keeps the order.
    key.resize(need > 0 ? static_cast<size_t>(need - 1) : 0);
    return key;
}

int NaturalComparer::Ordinal(std::string_view x, std::string_view y) {
    const auto* a = reinterpret_cast<const uint8_t*>(x.data());
    const auto* b = reinterpret_cast<const uint8_t*>(y.data());
    const int32_t na = static_cast<int32_t>(x.size()), nb = static_cast<int32_t>(y.size());
    int32_t i = 0, j = 0;
    while (i < na && j < nb) {
        const uint8_t fa = a[i], fb = b[j];
        int32_t ca, cb;
        U8_NEXT(a, i, na, ca);
        U8_NEXT(b, j, nb, cb);
        const int32_t ra = Utf16Rank(ca, fa), rb = Utf16Rank(cb, fb);
        if (ra != rb) return ra < rb ? -1 : 1;
    }
    if (i < na || j < nb) return i < na ? 1 : -1;
    // Equal ranks with different bytes (two malformed runs that start alike): bytes decide.
    const int r = x.compare(y);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int NaturalComparer::Compare(std::string_view x, std::string_view y) {
    if (x.data() == y.data() && x.size() == y.size()) return 0;
    const int k = Key(x).compare(Key(y));
    if (k != 0) return k < 0 ? -1 : 1;
    return Ordinal(x, y);
}

int NaturalComparer::Compare(const std::string* x, const std::string* y) {
    if (x == y) return 0;
    if (!x) return -1;
    if (!y) return 1;
    return Compare(std::string_view(*x), std::string_view(*y));
}

}  // namespace lumora
