// The crash text: description, the throw site's frames, causes as "Inner:" lines; the message
// box's cut, which never splits a character; and the private folder the crash file goes to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/Program.h"
#include "common/Errors.h"
#include "image/ImageDecodeException.h"
#include "support/ScopedEnv.h"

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

namespace {

namespace fs = std::filesystem;

// The crash file names the user's files: it goes only where nobody else may write (and so plant
// a file or a link at its fixed name, or read it while it is written). Each case builds its own
// runtime and shared temporary folders.
TEST(CrashFile, GoesToAFolderOnlyTheUserMayWriteInto) {
    const fs::path root =
        fs::path(::testing::TempDir()) / ("lumora-crash-folder-" + std::to_string(::getpid()));
    const std::string own = "lumora-" + std::to_string(::geteuid());
    const fs::path ownName = own;
    struct Case {
        const char* what;
        std::function<void(const fs::path& runtime, const fs::path& shared)> make;
        const char* runtime;  // XDG_RUNTIME_DIR: "" for unset, else a name below the case's root
        std::optional<std::string> folder;  // expected, below the case's root; none: no file
    } cases[] = {
        {"the session's runtime folder",
         [](const fs::path& r, const fs::path&) { fs::create_directories(r); }, "run",
         std::string("run")},
        {"no runtime folder: our own folder in TMPDIR, made",
         [](const fs::path&, const fs::path&) {}, "", "tmp/" + own},
        {"a runtime folder others may write into is passed over",
         [](const fs::path& r, const fs::path&) {
             fs::create_directories(r);
             fs::permissions(r, fs::perms::all);
         },
         "run", "tmp/" + own},
        {"a runtime folder that does not exist is passed over",
         [](const fs::path&, const fs::path&) {}, "run", "tmp/" + own},
        {"a relative runtime folder is passed over", [](const fs::path&, const fs::path&) {},
         "relative", "tmp/" + own},
        {"our own folder, opened up, is made private again",
         [own](const fs::path&, const fs::path& t) {
             fs::create_directories(t / own);
             fs::permissions(t / own, fs::perms::all);
         },
         "", "tmp/" + own},
        {"a link planted at our own folder's name: no crash file",
         [own](const fs::path&, const fs::path& t) {
             fs::create_directories(t / "elsewhere");
             fs::create_directory_symlink(t / "elsewhere", t / own);
         },
         "", std::nullopt},
        {"a file planted at our own folder's name: no crash file",
         [own](const fs::path&, const fs::path& t) { std::ofstream(t / own) << "planted"; }, "",
         std::nullopt},
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path base = root / std::to_string(index++);
        fs::remove_all(base);
        fs::create_directories(base / "tmp");
        fs::permissions(base / "tmp", fs::perms::all | fs::perms::sticky_bit);  // like /tmp
        c.make(base / "run", base / "tmp");
        const std::string runtime = std::string(c.runtime) == "relative" ? "relative/run"
                                    : *c.runtime ? (base / c.runtime).string()
                                                 : std::string();
        const test::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR",
                                         runtime.empty() ? nullptr : runtime.c_str());
        const test::ScopedEnv tmpEnv("TMPDIR", (base / "tmp").string());
        const std::optional<std::string> path = Program::CrashFilePath();
        if (!c.folder) {
            EXPECT_FALSE(path) << c.what << ": " << path.value_or("");
            continue;
        }
        const fs::path folder = base / *c.folder;
        EXPECT_EQ(path, (folder / "lumora-crash.txt").string()) << c.what;
        struct stat st {};
        ASSERT_EQ(0, ::lstat(folder.c_str(), &st)) << c.what;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
        // Nobody else may write into it; our own folder in TMPDIR is ours alone.
        const bool own = folder.filename() == ownName;
        EXPECT_EQ(st.st_mode & (own ? 077 : 022), 0u) << c.what;
    }
    fs::remove_all(root);
}

}  // namespace
