// The crash text: description, the throw site's frames, causes as "Inner:" lines; and the
// message box's cut, which never splits a character.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/Program.h"
#include "common/Errors.h"
#include "image/ImageDecodeException.h"

using namespace lumora;

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

[[gnu::noinline]] void ThrowDecodeFailure() {
    throw ImageDecodeException("The file was not found.",
                               std::make_shared<std::runtime_error>("open: ENOENT"));
}

}  // namespace

TEST(CrashText, ErrorsCarryTheirFramesAndCauses) {
    std::exception_ptr error;
    try {
        ThrowDecodeFailure();
    } catch (...) {
        error = std::current_exception();
    }
    const std::string text = Program::CrashText(error);
    EXPECT_EQ(0u, text.find("ImageDecodeException: The file was not found.\n  at ")) << text;
    EXPECT_NE(std::string::npos, text.find("\nInner: std::runtime_error: open: ENOENT\n")) << text;
    EXPECT_GE(Count(text, "  at "), 3u) << text;
    EXPECT_LE(Count(text, "  at "), 48u) << text;
    // module+0xOFFSET, as addr2line takes it.
    EXPECT_NE(std::string::npos, text.find("+0x")) << text;
}

TEST(CrashText, NestedExceptionsAndUnknownOnes) {
    std::exception_ptr error;
    try {
        try {
            throw std::out_of_range("index 7");
        } catch (...) {
            std::throw_with_nested(Error("loading the list failed"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const std::string text = Program::CrashText(error);
    EXPECT_EQ(0u, text.find("Error: loading the list failed\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Inner: std::out_of_range: index 7\n")) << text;

    EXPECT_EQ("unknown exception\n", Program::CrashText(std::make_exception_ptr(42)));
    EXPECT_EQ("unknown exception\n", Program::CrashText(nullptr));
}

TEST(CrashText, MessageBoxCutNeverSplitsACharacter) {
    const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string e = "\xC3\xA9";              // one unit, two bytes
    const struct {
        const char* name;
        std::string text;
        size_t units;
        std::string shown;
    } cases[] = {
        {"short text whole", "abc", 1500, "abc"},
        {"ascii cut", std::string(1600, 'x'), 1500, std::string(1500, 'x')},
        {"pair at the edge stays out", std::string(1499, 'x') + smile, 1500,
         std::string(1499, 'x')},
        {"pair inside fits", std::string(1498, 'x') + smile + "y", 1500,
         std::string(1498, 'x') + smile},
        {"two-byte character counts once", std::string(1499, 'x') + e + "z", 1500,
         std::string(1499, 'x') + e},
        {"bad bytes become U+FFFD",
         "a\xFF"
         "b\xE6\x97",
         10,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.shown, Program::MessageBoxText(c.text, c.units)) << c.name;
}
