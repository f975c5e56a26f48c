// The Photoshop checks count a result beginning with "WRONG" as the wrong sort of error, so the
// classification of Failure decides what those checks can see; Px must refuse outside reads.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "image/ImageDecodeException.h"
#include "selftest/psd/PsdTestHelpers.h"

using namespace lumora;
using namespace lumora::psdtest;

TEST(PsdTestHelpers, FailureClassifiesErrors) {
    const struct {
        const char* what;
        std::function<void()> action;
        std::optional<std::string> expected;
    } cases[] = {
        {"completes", [] {}, std::nullopt},
        {"decode error", [] { throw ImageDecodeException("The file is incomplete."); },
         "The file is incomplete."},
        {"codec status",
         [] { throw ImageDecodeException("Bad.", std::make_shared<NativeCodecException>(-4)); },
         "Bad."},
        {"internal error",
         [] { throw ImageDecodeException("Oops.", std::make_shared<NativeCodecException>(-9)); },
         "WRONG INTERNAL ERROR: Oops."},
        {"standard error", [] { throw std::out_of_range("index 9"); },
         "WRONG EXCEPTION out_of_range: index 9"},
        {"program error", [] { throw NativeCodecException(-2); },
         "WRONG EXCEPTION NativeCodecException: lumora_core error -2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Failure(c.action), c.expected) << c.what;
}

TEST(PsdTestHelpers, PxReadsInsideOnly) {
    DecodedImage img(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, ImageInfo{}, 2, 1, 2, 1);
    EXPECT_EQ(Px(img, 1, 0), (std::array<int, 4>{5, 6, 7, 8}));
    EXPECT_THROW(Px(img, 2, 0), std::out_of_range);
    EXPECT_THROW(Px(img, 0, 1), std::out_of_range);
    EXPECT_THROW(Px(img, -1, 0), std::out_of_range);
}
