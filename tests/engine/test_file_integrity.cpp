// Completeness checks of JPEG and PNG files, on small files built here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decode/FileIntegrity.h"
#include "support/TempPath.h"

using namespace lumora;

namespace {

// A temporary file with the given bytes, open for reading while it lives.
struct TempFile {
    int fd = -1;
    int64_t length = 0;
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        std::string tmpl = ::lumora::test::TempPath("lumora-integrity-XXXXXX");
        fd = mkstemp(tmpl.data());
        unlink(tmpl.c_str());
        if (!bytes.empty() &&
            write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "write failed";
        length = static_cast<int64_t>(bytes.size());
    }
    ~TempFile() { close(fd); }
};

std::vector<uint8_t> Jpeg(size_t scanBytes, bool withEoi, size_t padAfterEoi = 0) {
    std::vector<uint8_t> v = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x06, 'J',  'F',
                              'I',  'F',  0xFF, 0xDA, 0x00, 0x04, 0x01, 0x02};
    for (size_t i = 0; i < scanBytes; ++i)
        v.push_back(static_cast<uint8_t>(i % 200));
    if (withEoi) {
        v.push_back(0xFF);
        v.push_back(0xD9);
    }
    v.insert(v.end(), padAfterEoi, 0);
    return v;
}

std::vector<uint8_t> Png(size_t idatBytes, bool withIend) {
    std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&v](const char* type, size_t n) {
        v.push_back(static_cast<uint8_t>(n >> 24));
        v.push_back(static_cast<uint8_t>(n >> 16));
        v.push_back(static_cast<uint8_t>(n >> 8));
        v.push_back(static_cast<uint8_t>(n));
        v.insert(v.end(), type, type + 4);
        v.insert(v.end(), n + 4, 0x11);  // data and CRC
    };
    chunk("IHDR", 13);
    chunk("IDAT", idatBytes);
    if (withIend) chunk("IEND", 0);
    return v;
}

}  // namespace

TEST(FileIntegrity, Jpeg) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool complete;
    } cases[] = {
        {"large with end marker in the tail", Jpeg(200000, true), true},
        {"small with end marker", Jpeg(100, true), true},
        {"end marker followed by 8 KiB of padding", Jpeg(200000, true, 8192), true},
        {"cut inside the scan", Jpeg(200000, false), false},
        {"not a JPEG", std::vector<uint8_t>(100, 0x42), true},
        {"empty", {}, true},
        {"cut inside a header segment", {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 1, 2, 3}, false},
        {"cut before any segment", {0xFF, 0xD8, 0xFF}, false},
    };
    for (const auto& c : cases) {
        TempFile f(c.bytes);
        EXPECT_EQ(c.complete, FileIntegrity::JpegComplete(f.fd, f.length)) << c.what;
    }
}

TEST(FileIntegrity, Png) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool complete;
    } cases[] = {
        {"complete", Png(100, true), true},
        {"large complete", Png(3000000, true), true},
        {"cut in the IDAT",
         [] {
             auto v = Png(100000, false);
             v.resize(50000);
             return v;
         }(),
         false},
        {"no IEND", Png(100, false), false},
        {"huge declared chunk length",
         [] {
             auto v = Png(10, false);
             v[33] = v[34] = v[35] = v[36] = 0xFF;
             return v;
         }(),
         false},
    };
    for (const auto& c : cases) {
        TempFile f(c.bytes);
        EXPECT_EQ(c.complete, FileIntegrity::PngComplete(f.fd, f.length)) << c.what;
    }
}

TEST(FileIntegrity, PatternAcrossTwoReads) {
    std::vector<uint8_t> bytes(3 << 20, 0);
    bytes[(1 << 20) - 1] = 0xFF;  // straddles the first 1 MiB read
    bytes[1 << 20] = 0xD9;
    TempFile f(bytes);
    EXPECT_TRUE(FileIntegrity::Contains(f.fd, 0, f.length, std::string_view("\xFF\xD9", 2)));
    EXPECT_FALSE(
        FileIntegrity::Contains(f.fd, (1 << 20) + 1, f.length, std::string_view("\xFF\xD9", 2)));
}
