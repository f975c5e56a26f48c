// Fixtures and notes of the Photoshop and OpenEXR self-test suites. The EXR writer must produce
// exactly the layout the suite's checks assume (a half rounded the wrong way would move the
// "sRGB 188" check), and the cross-check run over real files must write one note per named file,
// survive a file that cannot be read, and write its PNG files only when told where.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "codec/NativeCore.h"
#include "codec/NativeJpeg.h"
#include "selftest/SelfTest.h"
#include "selftest/exr/ExrTests.h"
#include "selftest/psd/PsdFileBuilder.h"
#include "selftest/psd/PsdTests.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"

namespace fs = std::filesystem;
using namespace lumora;

namespace {

uint64_t Le64At(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | b.at(at + static_cast<size_t>(k));
    return v;
}

uint16_t Le16At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

}  // namespace

TEST(ExrSuiteBuilder, HalfRoundsToNearestEven) {
    const struct {
        float value;
        uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {0.5f, 0x3800},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {4.0f, 0x4400},
        {1.0f / 3.0f, 0x3555},
        {2.0f / 3.0f, 0x3955},
        {1.0f + 0x1p-11f, 0x3C00},      // halfway, down to the even mantissa
        {1.0f + 3 * 0x1p-11f, 0x3C02},  // halfway, up to the even mantissa
        {65504.0f, 0x7BFF},             // largest half
        {65520.0f, 0x7C00},             // halfway past it rounds to infinity
        {0x1p-24f, 0x0001},             // smallest subnormal
        {0x1p-25f, 0x0000},             // half of it, ties to even zero
        {3 * 0x1p-25f, 0x0002},         // one and a half of it, ties to even two
        {0x1p-14f, 0x0400},             // smallest normal
        {1e10f, 0x7C00},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.half, ExrTests::Half(c.value)) << c.value;
}

TEST(ExrSuiteBuilder, LayoutOfTheTwoFiles) {
    const auto gradient = ExrTests::Build(4, 3, [](int32_t x, int32_t) {
        return std::array<float, 4>{static_cast<float>(x) / 3.0f, 0.5f, 0.0f, 1.0f};
    });
    ASSERT_EQ(475u, gradient.size());
    EXPECT_EQ((std::vector<uint8_t>{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}),
              std::vector<uint8_t>(gradient.begin(), gradient.begin() + 8));
    EXPECT_EQ(0, gradient[330]);  // end of header
    const uint64_t blocks[] = {355, 395, 435};
    for (size_t y = 0; y < 3; ++y) {
        EXPECT_EQ(blocks[y], Le64At(gradient, 331 + 8 * y));
        EXPECT_EQ(y, Le16At(gradient, blocks[y]));
        EXPECT_EQ(32, Le16At(gradient, blocks[y] + 4));
    }
    // Row 1: A B G R planes of four halves each; R of x = 3 is 1.0, G is 0.5 everywhere.
    const size_t data = 395 + 8;
    EXPECT_EQ(0x3C00, Le16At(gradient, data));           // A of x = 0
    EXPECT_EQ(0x3800, Le16At(gradient, data + 16));      // G of x = 0
    EXPECT_EQ(0x3C00, Le16At(gradient, data + 24 + 6));  // R of x = 3

    const auto hot = ExrTests::Build(64, 32, [](int32_t, int32_t) {
        return std::array<float, 4>{4.0f, 0.0f, 0.0f, 1.0f};
    });
    EXPECT_EQ(17227u, hot.size());
    EXPECT_EQ(587u, Le64At(hot, 331));
}

// The cross-check run is driven by environment variables; this fixture sets and clears them.
class PsdCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NativeCore::IsAvailable()) GTEST_SKIP() << "codec library not available";
        std::string tmpl = ::lumora::test::TempPath("lumora-crosscheck-XXXXXX");
        dir_ = mkdtemp(tmpl.data());
        files_.emplace("LUMORA_PSD_CROSSCHECK", nullptr);
        out_.emplace("LUMORA_PSD_CROSSCHECK_OUT", nullptr);
    }
    void TearDown() override {
        files_.reset();
        out_.reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string Write(const std::string& name, const psdtest::PsdFile& f) {
        const std::string path = dir_ + "/" + name;
        const auto bytes = f.Build();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // The note lines the run adds to the report.
    static std::vector<std::string> RunNotes() {
        const size_t before = SelfTest::Log().size();
        PsdTests::CrossCheck();
        std::istringstream added(SelfTest::Log().substr(before));
        std::vector<std::string> lines;
        for (std::string line; std::getline(added, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    std::string dir_;
    std::optional<test::ScopedEnv> files_, out_;
};

TEST_F(PsdCrossCheck, NothingWithoutTheVariable) {
    files_->Set(nullptr);
    EXPECT_TRUE(RunNotes().empty());
    files_->Set("");
    EXPECT_TRUE(RunNotes().empty());
}

TEST_F(PsdCrossCheck, OneNotePerFileAndPngsOnlyForFilesWithAPreview) {
    psdtest::PsdFile withPreview;
    withPreview.Width = 64;
    withPreview.Height = 32;
    withPreview.Pixel = [](int c, int, int) { return c == 1 ? 255 : 0; };
    withPreview.Resources = {
        {1057, psdtest::VersionInfo(true)},
        {1036, psdtest::Thumbnail(PsdTests::FlatJpeg(32, 16, {0, 255, 0, 255}), 32, 16)}};
    const std::string a = Write("a.psd", withPreview);
    const std::string plain = Write("plain.psd", psdtest::PsdFile{});
    const std::string out = dir_ + "/out/nested";
    // Blank pieces are dropped; the missing file is reported and the next one still runs.
    files_->Set(" " + a + " | |" + dir_ + "/missing.psb|" + plain + "|");
    out_->Set(out);

    const auto notes = RunNotes();
    ASSERT_EQ(3u, notes.size());
    const std::string head =
        "crosscheck a.psd: PSD 64x32 RGB 8-bit, 3 channels, compression 0, layers 0, real "
        "composite True: composite 32x16 in ";
    EXPECT_EQ(0u, notes[0].rfind(head, 0)) << notes[0];
    // A green composite against a green preview: JPEG noise only, nowhere near a colour swap.
    const std::string marker = " ms vs preview 32x16, mean abs diff ";
    const size_t diff = notes[0].find(marker);
    ASSERT_NE(std::string::npos, diff) << notes[0];
    EXPECT_LT(std::stod(notes[0].substr(diff + marker.size())), 10.0) << notes[0];
    EXPECT_EQ(" (0-255)", notes[0].substr(notes[0].size() - 8));
    EXPECT_EQ(0u, notes[1].rfind("crosscheck missing.psb: system_error: ", 0)) << notes[1];
    EXPECT_EQ(
        "crosscheck plain.psd: PSD 4x3 RGB 8-bit, 3 channels, compression 0, layers 0, real "
        "composite True: no stored preview",
        notes[2]);

    for (const char* name : {"a.psd.preview.png", "a.psd.composite.png"}) {
        std::ifstream png(out + "/" + name, std::ios::binary);
        char sig[4] = {};
        png.read(sig, 4);
        EXPECT_EQ(std::string("\x89PNG", 4), std::string(sig, 4)) << name;
    }
    EXPECT_FALSE(fs::exists(out + "/plain.psd.preview.png"));
}

// Without the codec library both suites make only the checks that need no decoding, count the
// skip as one passed check and write no file. The psd suite's checks are its 3 routing checks,
// its 13 association checks and the skip.
TEST(PsdExrSuites, WithoutTheLibraryNothingIsDecodedOrWritten) {
    const struct {
        void (*run)();
        const char* folder;
        int32_t checks;
    } suites[] = {{&PsdTests::Run, "psd", 17}, {&ExrTests::Run, "exr", 2}};
    NativeCore::SwitchedOff = true;
    for (const auto& s : suites) {
        const int32_t passed = SelfTest::Passed(), failed = SelfTest::Failed();
        s.run();
        EXPECT_EQ(passed + s.checks, SelfTest::Passed()) << s.folder;
        EXPECT_EQ(failed, SelfTest::Failed()) << s.folder << "\n" << SelfTest::Log();
        EXPECT_FALSE(fs::exists(SelfTest::Join(SelfTest::Root(), s.folder))) << s.folder;
    }
    NativeCore::SwitchedOff = false;
}
