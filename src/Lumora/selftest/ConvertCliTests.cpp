// The "convertcli" suite: parsing the convert command line, expanding folders, files and
// patterns, and whole runs of the command with their exit codes, on pictures written into the
// scratch root.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "cli/ConvertCli.h"
#include "decode/ImageDecoder.h"
#include "export/PngWriter.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::system_error(EIO, std::generic_category(), "cannot write " + path);
}

}  // namespace

void ConvertCliTests::Run() {
    auto J = [](const std::string& a, const std::string& b) { return SelfTest::Join(a, b); };
    const std::string F = J(SelfTest::Root(), "cli");
    fs::create_directories(F);
    std::vector<uint8_t> px(32 * 16 * 4);
    for (size_t i = 0; i < 512; ++i) {
        px[i * 4] = static_cast<uint8_t>((3 * i) % 256);
        px[i * 4 + 1] = 120;
        px[i * 4 + 2] = static_cast<uint8_t>((255 + 256 - i % 256) % 256);
        px[i * 4 + 3] = 255;
    }
    WriteFile(J(F, "a.png"), PngWriter::Encode(32, 16, px, 128));
    WriteFile(J(F, "b.png"), PngWriter::Encode(32, 16, px, 128));
    const std::string notes = "not a picture";
    WriteFile(J(F, "notes.txt"), std::vector<uint8_t>(notes.begin(), notes.end()));

    std::string error;
    const auto plan = ConvertCli::Parse(
        {"a.png", "--to", "jpg", "--quality", "70", "--max-size", "1024", "--out", "x", "--skip"},
        error);
    SelfTest::Check(plan.has_value() && error.empty(), "a normal command line parses");
    const ExportOptions& o = plan.value().Settings.Options;
    SelfTest::Check(o.Format == ExportFormat::Jpeg && o.Quality == 70,
                    "format and quality are read");
    SelfTest::Check(o.Resize == ResizeMode::LongSide && o.LongSide == 1024,
                    "--max-size sets the long side");
    SelfTest::Check(
        plan->Settings.Existing == ExistingFilePolicy::Skip &&
            plan->Settings.OutputFolder == fs::absolute("x").lexically_normal().string(),
        "skip and the output folder are read");

    const auto dds =
        ConvertCli::Parse({"a.png", "--to", "dds", "--pow2", "down", "--bc5", "--no-mips"}, error);
    const ExportOptions& d = dds.value().Settings.Options;
    SelfTest::Check(d.Resize == ResizeMode::PowerOfTwo &&
                        d.PowerOfTwo == PowerOfTwoRounding::Down &&
                        static_cast<int32_t>(d.Dds) == 83 && !d.DdsMips,
                    "--pow2 down and DDS options are read");

    SelfTest::Check(!ConvertCli::Parse({"a.png"}, error) && error.find("--to") != std::string::npos,
                    "a missing --to is reported");
    SelfTest::Check(!ConvertCli::Parse({"--to", "png"}, error) &&
                        error.find("no pictures") != std::string::npos,
                    "no pictures is reported");
    SelfTest::Check(!ConvertCli::Parse({"a.png", "--to", "xyz"}, error),
                    "an unknown format is refused");
    SelfTest::Check(!ConvertCli::Parse({"a.png", "--to", "png", "--quality", "500"}, error),
                    "a quality out of range is refused");
    SelfTest::Check(!ConvertCli::Parse({"a.png", "--to", "png", "--nope"}, error) &&
                        error.find("--nope") != std::string::npos,
                    "an unknown option is reported");

    std::vector<std::string> missing;
    const auto files =
        ConvertCli::Expand({F, J(F, "b.png"), J(F, "*.png"), J(F, "nope.png")}, missing);
    SelfTest::Check(files.size() == 2 && missing.size() == 1,
                    "a folder, a file and a pattern expand to the two pictures once each; the "
                    "missing one is reported");

    {
        std::ostringstream out, err;
        const int code = ConvertCli::Run(
            {J(F, "*.png"), "--to", "webp-lossless", "--percent", "50", "--out", J(F, "out")}, out,
            err);
        SelfTest::Check(code == 0 && out.str().find("2 converted") != std::string::npos,
                        "the command converts both pictures");
        SelfTest::Equal(16,
                        ImageDecoder::Decode(J(J(F, "out"), "a.webp"), DecodeRequest{0, 0}).Width(),
                        "the result has half the width");
    }
    {
        std::ostringstream out, err;
        SelfTest::Equal(2, ConvertCli::Run({"--to", "png"}, out, err),
                        "bad arguments give exit code 2");
    }
    {
        std::ostringstream out, err;
        SelfTest::Equal(1, ConvertCli::Run({J(F, "none*.png"), "--to", "png"}, out, err),
                        "nothing to convert gives exit code 1");
    }
}

}  // namespace lumora
