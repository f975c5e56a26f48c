// Opening a file for decoding: a FIFO or a folder named like a picture is refused at once
// (never waiting for a writer), with a sentence for the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "../app/BrowseTestFolder.h"
#include "common/FileRead.h"
#include "decode/ImageDecoder.h"

using namespace lumora;
using lumora::testing::ScratchFolder;

TEST(ReadOnlyFile, RefusesAllButRegularFiles) {
    ScratchFolder dir;
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.jpg").c_str(), 0600));
    std::filesystem::create_directory(dir / "folder.jpg");
    const std::pair<std::string, std::error_code> table[] = {
        {"pipe.jpg", std::error_code(static_cast<int>(FileKind::Pipe), FileKindCategory())},
        {"folder.jpg", std::error_code(EISDIR, std::generic_category())}};
    for (const auto& [name, code] : table) {
        try {
            ReadOnlyFile f(dir / name);
            ADD_FAILURE() << name << " was opened";
        } catch (const std::system_error& e) {
            EXPECT_EQ(code, e.code()) << name;
        }
    }
    ReadOnlyFile ok(dir.Write("a.jpg", 3));
    EXPECT_EQ(3, ok.Length());
}

TEST(ReadOnlyFile, DecodingAFifoFailsWithASentence) {
    ScratchFolder dir;
    ASSERT_EQ(0, ::mkfifo((dir / "pipe.png").c_str(), 0600));
    try {
        ImageDecoder::Decode(dir / "pipe.png", DecodeRequest{});
        FAIL() << "a FIFO decoded";
    } catch (const ImageDecodeException& e) {
        EXPECT_STREQ("The file could not be read: it is a pipe, not a regular file.", e.what());
    }
}
