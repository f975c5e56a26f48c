// Damaged profiles that the fuzzer found costly: a description whose record count runs past its
// tag used to make Little CMS zero hundreds of megabytes before refusing it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lumora_core.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Be32(const Bytes& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

Bytes Create(int32_t id) {
    uint8_t* out = nullptr;
    size_t n = 0;
    EXPECT_EQ(lm_icc_create(id, &out, &n), LM_OK);
    Bytes v(out, out + n);
    lm_free(out);
    return v;
}

// Offset of the 'desc' tag's data; the built-in profiles store it as 'mluc'.
size_t DescOffset(const Bytes& icc, uint32_t* length) {
    for (uint32_t i = 0; i < Be32(icc, 128); ++i) {
        const size_t e = 132 + size_t{i} * 12;
        if (std::memcmp(&icc[e], "desc", 4) == 0) {
            *length = Be32(icc, e + 8);
            return Be32(icc, e + 4);
        }
    }
    ADD_FAILURE() << "no description tag";
    return 0;
}

// Peak resident memory in KiB since the last ResetPeak (VmHWM); -1 when the system cannot say.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
long PeakKiB() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct CountCase {
    const char* name;
    int64_t extraRecords;  // added to the most records the tag can hold
    bool described;
};

TEST(IccHostile, DescriptionRecordCountMustFitItsTag) {
    const CountCase cases[] = {
        {"the stored count", -1, true},  // replaced by the real count below
        {"one record more than fits", 1, false},
        {"16 million records", 1 << 24, false},
        {"the largest count", 0xFFFFFFFFll, false},
    };
    for (const CountCase& c : cases) {
        Bytes icc = Create(1);  // Display P3
        uint32_t length = 0;
        const size_t off = DescOffset(icc, &length);
        ASSERT_EQ(std::memcmp(&icc[off], "mluc", 4), 0);
        const uint32_t fits = (length - 16) / 12;
        const uint32_t count = c.extraRecords < 0 ? Be32(icc, off + 8)
                               : c.extraRecords >= 0xFFFFFFFFll
                                   ? 0xFFFFFFFFu
                                   : static_cast<uint32_t>(fits + c.extraRecords);
        PutBe32(icc, off + 8, count);
        char text[64] = {};
        ResetPeak();
        const long before = PeakKiB();
        const int32_t st = lm_icc_describe(icc.data(), icc.size(), text, sizeof text);
        // Reading a description never needs more than a few megabytes, whatever it claims.
        if (before >= 0) {
            EXPECT_LT(PeakKiB() - before, 32 * 1024) << c.name;
        }
        if (c.described) {
            EXPECT_EQ(std::string(text), "Display P3 (Lumora)") << c.name;
        } else {
            // Damaged text: no description, but the profile itself still reads.
            EXPECT_EQ(st, 0) << c.name;
            EXPECT_STREQ(text, "") << c.name;
            uint8_t px[16] = {200, 100, 50, 255, 0, 0, 0, 0, 255, 255, 255, 128, 1, 2, 3, 4};
            EXPECT_EQ(lm_icc_to_srgb(px, 2, 2, icc.data(), icc.size()), LM_OK) << c.name;
        }
    }
}

}  // namespace
