// Opening a file for decoding: a FIFO or a folder named like a picture is refused at once
// (never waiting for a writer), with a sentence for the user; reading it whole.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// A decoder's whole-file read, on both sides of the size that gets a mapping of its own: every
// byte arrives, a file shorter than asked (cut since its size was taken) reads short, and a
// mapping goes back to the system with its object.
TEST(FileBytes, ReadsTheWholeFileAndGivesItsMemoryBack) {
    ScratchFolder dir;
    const int64_t big = static_cast<int64_t>(FileBytes::kMappedMinimum);
    for (const int64_t size : {int64_t{0}, int64_t{1}, big - 1, big, big + 12345}) {
        SCOPED_TRACE(size);
        std::string bytes(static_cast<size_t>(size), '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 131) >> 3);
        const std::filesystem::path path = dir / "f.bin";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        ReadOnlyFile file(path);
        for (const int64_t asked : {size, size + 100}) {
            const void* at = nullptr;
            {
                const FileBytes whole(file.Fd(), asked);
                ASSERT_EQ(static_cast<size_t>(size), whole.Bytes().size());
                EXPECT_EQ(0, std::memcmp(bytes.data(), whole.Bytes().data(), bytes.size()));
                at = whole.Bytes().data();
            }
            if (asked >= big) {
                unsigned char resident = 0;
                EXPECT_NE(0, ::mincore(const_cast<void*>(at), 1, &resident)) << "still mapped";
                EXPECT_EQ(ENOMEM, errno);
            }
        }
    }
}
