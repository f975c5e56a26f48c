// The decode benchmark's file: key order, number form, line ends, the error branch and the exit
// code, with a stand-in decode entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/DecodeBench.h"
#include "export/ImageExporter.h"
#include "export/PngWriter.h"
#include "image/ImageDecodeException.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct TempDir {
    std::string path;
    TempDir() {
        std::string tmpl = ::lumora::test::TempPath("lumora-bench-XXXXXX");
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// The working folder belongs to the whole test binary: it is given back even when the test ends
// early, before its folder is removed, so later tests never run in a folder that is gone.
class CurrentFolder {
public:
    explicit CurrentFolder(const fs::path& folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    ~CurrentFolder() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }

private:
    fs::path old_;
};

}  // namespace

TEST(DecodeBench, JsonOfAResultRoundsTimesAndKeepsKeyOrder) {
    DecodeBench::Result r;
    r.File = "a.jpg";
    r.MaxWidth = 800;
    r.MaxHeight = 600;
    r.Format = "JPEG";
    r.Width = 800;
    r.Height = 533;
    r.SourceWidth = 6000;
    r.SourceHeight = 4000;
    r.FileBytes = 1234567;
    r.RunsMs = {12.3, 10.5, 11, 10.499, 13};
    EXPECT_EQ(
        "{\r\n"
        "  \"file\": \"a.jpg\",\r\n"
        "  \"maxWidth\": 800,\r\n"
        "  \"maxHeight\": 600,\r\n"
        "  \"format\": \"JPEG\",\r\n"
        "  \"width\": 800,\r\n"
        "  \"height\": 533,\r\n"
        "  \"sourceWidth\": 6000,\r\n"
        "  \"sourceHeight\": 4000,\r\n"
        "  \"fileBytes\": 1234567,\r\n"
        "  \"runsMs\": [\r\n"
        "    12.3,\r\n"
        "    10.5,\r\n"
        "    11,\r\n"
        "    10.5,\r\n"
        "    13\r\n"
        "  ],\r\n"
        "  \"minMs\": 10.5,\r\n"
        "  \"medianMs\": 11\r\n"
        "}",
        DecodeBench::Json(r));
}

TEST(DecodeBench, NumberForms) {
    DecodeBench::Result r;
    r.RunsMs = {0.125, 0.135, 2.675, 1e17, 0.004};
    r.Format.reset();
    std::string j = DecodeBench::Json(r);
    EXPECT_NE(std::string::npos, j.find("\"format\": null,")) << j;
    // Halves to even on the scaled value (0.125 * 100 is exactly 12.5; 2.675 * 100 rounds to
    // 267.5 in double arithmetic); 10^16 and above are left alone.
    EXPECT_NE(std::string::npos,
              j.find("    0.12,\r\n    0.14,\r\n    2.68,\r\n    1e+17,\r\n    0\r\n"))
        << j;
}

TEST(DecodeBench, ErrorBranchEscapesText) {
    DecodeBench::Result r;
    r.File = "d\xC3\xA9j\xC3\xA0/\"q\"\\\x01\xF0\x9F\x98\x80\xFF.png";
    r.Error = "Cannot open the file.";
    EXPECT_EQ(
        "{\r\n"
        "  \"file\": \"d\\u00e9j\\u00e0/\\\"q\\\"\\\\\\u0001\\ud83d\\ude00\\ufffd.png\",\r\n"
        "  \"maxWidth\": 0,\r\n"
        "  \"maxHeight\": 0,\r\n"
        "  \"error\": \"Cannot open the file.\"\r\n"
        "}",
        DecodeBench::Json(r));
}

TEST(DecodeBench, RunWritesTheFileAndReturnsTheExitCode) {
    TempDir dir;
    const std::string out = dir.path + "/b.json";
    int calls = 0;
    DecodeRequest seen;
    auto ok = [&](const std::string&, const DecodeRequest& req) {
        ++calls;
        seen = req;
        ImageInfo info;
        info.Format = "PNG";
        info.FileBytes = 99;
        return DecodedImage(std::vector<uint8_t>(2 * 1 * 4), info, 2, 1, 4, 2);
    };
    EXPECT_EQ(0, DecodeBench::Run("x.png", 2, 1, out, ok));
    EXPECT_EQ(5, calls);
    EXPECT_EQ((DecodeRequest{2, 1}), seen);
    std::string j = ReadAll(out);
    EXPECT_EQ(
        0u, j.find("{\r\n  \"file\": \"x.png\",\r\n  \"maxWidth\": 2,\r\n  \"maxHeight\": 1,\r\n  "
                   "\"format\": "
                   "\"PNG\",\r\n  \"width\": 2,\r\n  \"height\": 1,\r\n  \"sourceWidth\": 4,\r\n  "
                   "\"sourceHeight\": 2,\r\n  \"fileBytes\": 99,\r\n  \"runsMs\": [\r\n"))
        << j;
    EXPECT_EQ(5, std::count(j.begin(), j.end(), '\n') - 14);  // one line per run

    // The third run fails: the runs end, the error is reported, exit code 1.
    calls = 0;
    auto third = [&](const std::string& f, const DecodeRequest& req) {
        if (++calls == 3) throw ImageDecodeException("The file is damaged.");
        return ok(f, req);
    };
    EXPECT_EQ(1, DecodeBench::Run("y.png", 0, 0, out, third));
    EXPECT_EQ(3, calls);
    EXPECT_EQ(
        "{\r\n  \"file\": \"y.png\",\r\n  \"maxWidth\": 0,\r\n  \"maxHeight\": 0,\r\n  \"error\": "
        "\"The file is "
        "damaged.\"\r\n}",
        ReadAll(out));
    // Nothing but the report is left in the folder.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()));
}

TEST(DecodeBench, OtherErrorsPropagate) {
    TempDir dir;
    auto boom = [](const std::string&, const DecodeRequest&) -> DecodedImage {
        throw std::runtime_error("x");
    };
    EXPECT_THROW(DecodeBench::Run("a", 0, 0, dir.path + "/o.json", boom), std::runtime_error);
    auto fine = [](const std::string&, const DecodeRequest&) {
        return DecodedImage(std::vector<uint8_t>(4), ImageInfo{}, 1, 1, 1, 1);
    };
    EXPECT_THROW(DecodeBench::Run("a", 0, 0, dir.path + "/missing/o.json", fine),
                 std::system_error);
}

TEST(DecodeBench, DefaultPathIsInTheCurrentFolder) {
    TempDir dir;
    const CurrentFolder inDir(dir.path);
    auto fine = [](const std::string&, const DecodeRequest&) {
        return DecodedImage(std::vector<uint8_t>(4), ImageInfo{}, 1, 1, 1, 1);
    };
    EXPECT_EQ(0, DecodeBench::Run("a", 0, 0, std::nullopt, fine));
    EXPECT_TRUE(fs::exists(dir.path + "/bench-decode.json"));
}

// Through the program's decoder: a PNG written by the own writer, a JPEG written by the
// exporter, and a missing file.
TEST(DecodeBench, EndToEndThroughTheDecoder) {
    TempDir dir;
    std::vector<uint8_t> px(40 * 30 * 4, 200);
    const std::vector<uint8_t> png = PngWriter::Encode(40, 30, px, 40 * 4);
    std::ofstream(dir.path + "/a.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ExportOptions jpeg;
    jpeg.Format = ExportFormat::Jpeg;
    const std::vector<uint8_t> jpg =
        ImageExporter::Encode(DecodedImage(px, ImageInfo{}, 40, 30, 40, 30), jpeg, {});
    std::ofstream(dir.path + "/b.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpg.data()), static_cast<std::streamsize>(jpg.size()));

    struct Case {
        std::string file;
        int32_t w, h;
        const char* format;
        int32_t ew, eh;
        size_t bytes;
    } cases[] = {
        {dir.path + "/a.png", 20, 0, "PNG", 20, 15, png.size()},
        {dir.path + "/b.jpg", 0, 0, "JPEG", 40, 30, jpg.size()},
    };
    const std::string out = dir.path + "/r.json";
    for (const Case& c : cases) {
        ASSERT_EQ(0, DecodeBench::Run(c.file, c.w, c.h, out)) << ReadAll(out);
        const std::string j = ReadAll(out);
        EXPECT_NE(std::string::npos,
                  j.find("\"format\": \"" + std::string(c.format) + "\",\r\n  \"width\": " +
                         std::to_string(c.ew) + ",\r\n  \"height\": " + std::to_string(c.eh) +
                         ",\r\n  \"sourceWidth\": 40,\r\n  \"sourceHeight\": 30,\r\n  "
                         "\"fileBytes\": " +
                         std::to_string(c.bytes) + ",\r\n"))
            << j;
    }
    EXPECT_EQ(1, DecodeBench::Run(dir.path + "/missing.jpg", 0, 0, out));
    const std::string j = ReadAll(out);
    EXPECT_NE(std::string::npos, j.find("  \"maxHeight\": 0,\r\n  \"error\": \"")) << j;
    EXPECT_EQ(std::string::npos, j.find("runsMs")) << j;
}
