// The viewer window's look options, probe, histogram, info panel and compare, over a window made
// without a Win32 window.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "BrowseTestFolder.h"
#include "ViewerUnitSupport.h"
#include "app/LumoraApp.h"
#include "base/SettingsStore.h"
#include "common/NumberText.h"
#include "export/PngWriter.h"
#include "ui/ImGuiRenderer.h"
#include "viewer/DrawReplay.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerWindow.h"
#include "viewer/WantedResult.h"

namespace lumora {
namespace {

// Pins the number marks so the texts do not depend on the machine's locale.
class MarksScope {
public:
    explicit MarksScope(NumberText::Marks marks) : marks_(std::move(marks)) {
        previous_ = NumberText::SetForTesting(&marks_);
    }
    ~MarksScope() { NumberText::SetForTesting(previous_); }

private:
    NumberText::Marks marks_;
    const NumberText::Marks* previous_ = nullptr;
};

TEST(ViewerBytes, Thresholds) {
    MarksScope c({".", ",", "\3"});
    const struct {
        int64_t n;
        const char* text;
    } cases[] = {{0, "0 bytes"},        {1023, "1023 bytes"},
                 {1024, "1 KB"},        {1536, "2 KB"},
                 {2560, "3 KB"},        {1'048'575, "1024 KB"},
                 {1'048'576, "1.0 MB"}, {1'572'864, "1.5 MB"},
                 {-5, "-5 bytes"},      {int64_t(5) << 40, "5242880.0 MB"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.text, ViewerInspection::Bytes(c.n)) << c.n;

    MarksScope german({",", ".", "\3"});
    EXPECT_EQ("1,5 MB", ViewerInspection::Bytes(1'572'864));
}

TEST(NumberTextTest, Forms) {
    MarksScope marks({",", " ", "\3"});
    EXPECT_EQ("0,500", NumberText::Fixed(0.5, 3));
    EXPECT_EQ("3", NumberText::Fixed(2.5, 0));
    EXPECT_EQ("0,0", NumberText::Fixed(-0.01, 1));  // no "-0,0"
    const struct {
        double v;
        int lo, hi;
        const char* text;
    } trimmed[] = {{0.5, 0, 1, "0,5"},   {-2, 0, 1, "-2"}, {1.5, 0, 1, "1,5"},  {1.1f, 1, 2, "1,1"},
                   {1.25, 1, 2, "1,25"}, {4, 1, 2, "4,0"}, {0.2f, 1, 2, "0,2"}, {-0.04, 0, 1, "0"}};
    for (const auto& t : trimmed)
        EXPECT_EQ(t.text, NumberText::Trimmed(t.v, t.lo, t.hi)) << t.v;
    const struct {
        int64_t v;
        const char* text;
    } grouped[] = {{0, "0"},
                   {999, "999"},
                   {1000, "1 000"},
                   {-1234567, "-1 234 567"},
                   {INT64_MIN, "-9 223 372 036 854 775 808"}};
    for (const auto& g : grouped)
        EXPECT_EQ(g.text, NumberText::Grouped(g.v)) << g.v;
    MarksScope indian({".", ",", "\3\2"});
    EXPECT_EQ("12,34,56,789", NumberText::Grouped(123456789));
}

DecodedImagePtr Picture(int32_t w, int32_t h, int32_t sourceW = 0, int32_t sourceH = 0,
                        ImageInfo info = {}) {
    // Each pixel names its place: R = column, G = row (both mod 256), B = 7, A = 255.
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 255;
        }
    return std::make_shared<const DecodedImage>(std::move(px), std::move(info), w, h,
                                                sourceW ? sourceW : w, sourceH ? sourceH : h);
}

// Waits for a pool job's result; the pool runs them promptly, the limit only stops a hang.
template <class F>
bool Eventually(F ready) {
    for (int i = 0; i < 10000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

class LookTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_shared<ViewerWindow>(app_);
        window_->ClientWidth = 1000;
        window_->ClientHeight = 726;  // a viewport of 1000 x 700 under the 26-pixel bar
    }

    void Run(const std::string& id) {
        const CommandRegistry::CommandPtr c = window_->Commands.Find(id);
        ASSERT_TRUE(c) << id;
        ASSERT_TRUE(c->IsEnabled()) << id;
        CommandRegistry::Run(*c);
    }

    // The test's own files, removed with the folder after it.
    testing::ScratchFolder scratch_{"lumora-look"};
    MarksScope marks_{{".", ",", "\3"}};
    LumoraApp app_{Options{}, scratch_ / "data", nullptr};
    std::shared_ptr<ViewerWindow> window_;
    test::SharedSettingsReset settings_;
};

const char* const kLookIds[] = {
    "channel-red",   "channel-green",  "channel-blue", "channel-alpha", "channel-luma",
    "ignore-alpha",  "raw-values",     "tile",         "tile-shift",    "exposure-up",
    "exposure-down", "exposure-reset", "gamma-up",     "gamma-down",    "probe",
    "histogram",     "info",           "pin"};

TEST_F(LookTest, CommandsInOrderDisabledWithoutPicture) {
    ViewerWindow& w = *window_;
    std::vector<std::string> look;
    for (const auto& c : w.Commands.Commands())
        if (c->Group == "Look") look.push_back(c->Id);
    EXPECT_EQ(std::vector<std::string>(std::begin(kLookIds), std::end(kLookIds)), look);
    for (const char* id : kLookIds)
        EXPECT_FALSE(w.Commands.Find(id)->IsEnabled()) << id;
    // Its key does nothing without a picture.
    w.Commands.TryRunKey(KeyBinding{0x52});
    EXPECT_EQ(ChannelView::Color, w.Look->Channel);

    w.SetImage(Picture(4, 4));
    for (const char* id : kLookIds)
        EXPECT_TRUE(w.Commands.Find(id)->IsEnabled()) << id;
    const struct {
        KeyBinding key;
        const char* id;
    } keys[] = {{{0x52}, "channel-red"},          {{0x41, false, true}, "ignore-alpha"},
                {{0xDD}, "exposure-up"},          {{0xDB}, "exposure-down"},
                {{0x30, true}, "exposure-reset"}, {{0x43, false, true}, "pin"},
                {{0x4F}, "tile-shift"},           {{0x50}, "probe"}};
    for (const auto& k : keys) {
        const auto c = w.Commands.Find(k.id);
        ASSERT_FALSE(c->Keys.empty()) << k.id;
        EXPECT_EQ(k.key.Key, c->Keys.front().Key) << k.id;
        EXPECT_EQ(k.key.Ctrl, c->Keys.front().Ctrl) << k.id;
        EXPECT_EQ(k.key.Shift, c->Keys.front().Shift) << k.id;
    }
    EXPECT_TRUE(w.Commands.Find("gamma-up")->Keys.empty());
}

TEST_F(LookTest, CommandEffects) {
    // Each row: commands run in order on a fresh window, then the state they leave.
    const struct {
        std::vector<const char*> run;
        ChannelView channel;
        bool tiles, shift;
        float exposure, gamma;
    } cases[] = {
        {{"channel-red"}, ChannelView::Red, false, false, 0, 1},
        {{"channel-red", "channel-red"}, ChannelView::Color, false, false, 0, 1},
        {{"channel-red", "channel-green"}, ChannelView::Green, false, false, 0, 1},
        {{"channel-alpha", "channel-luma", "channel-luma"}, ChannelView::Color, false, false, 0, 1},
        {{"tile-shift"}, ChannelView::Color, true, true, 0, 1},
        {{"tile-shift", "tile-shift"}, ChannelView::Color, true, false, 0, 1},
        // The shift survives tiles going off and on.
        {{"tile-shift", "tile", "tile"}, ChannelView::Color, true, true, 0, 1},
        {{"exposure-up", "exposure-up", "exposure-down"},
         ChannelView::Color,
         false,
         false,
         0.5f,
         1},
        {{"exposure-up", "gamma-up", "exposure-reset"}, ChannelView::Color, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        SetUp();
        ViewerWindow& w = *window_;
        w.SetImage(Picture(4, 4));
        std::string trail;
        for (const char* id : c.run)
            Run(id), trail += std::string(id) + " ";
        EXPECT_EQ(c.channel, w.Look->Channel) << trail;
        EXPECT_EQ(c.tiles, w.Look->TilePreview) << trail;
        EXPECT_EQ(c.shift, w.Look->TileShift) << trail;
        EXPECT_FLOAT_EQ(c.exposure, w.Look->Exposure) << trail;
        EXPECT_FLOAT_EQ(c.gamma, w.Look->Gamma) << trail;
        EXPECT_GT(w.ExtraFrames, 0) << trail << "(every command wakes the window)";
    }

    ViewerWindow& w = *window_;
    Run("ignore-alpha"), Run("raw-values");
    EXPECT_TRUE(w.Look->IgnoreAlpha && w.Look->RawValues);
    Run("ignore-alpha"), Run("raw-values");
    EXPECT_FALSE(w.Look->IgnoreAlpha || w.Look->RawValues);
    // Limits: +-10 EV; gamma 0.2 to 4 by float steps of 0.1.
    for (int i = 0; i < 30; ++i)
        Run("exposure-up");
    EXPECT_EQ(10.0f, w.Look->Exposure);
    for (int i = 0; i < 50; ++i)
        Run("exposure-down");
    EXPECT_EQ(-10.0f, w.Look->Exposure);
    for (int i = 0; i < 40; ++i)
        Run("gamma-up");
    EXPECT_EQ(4.0f, w.Look->Gamma);
    for (int i = 0; i < 50; ++i)
        Run("gamma-down");
    EXPECT_EQ(0.2f, w.Look->Gamma);
    Run("exposure-reset");
    Run("gamma-up");
    EXPECT_EQ(1.0f + 0.1f, w.Look->Gamma);
    EXPECT_EQ("   [gamma 1.1]", w.Look->LookBadges());
    // The tool switches.
    Run("probe");
    EXPECT_TRUE(w.Look->ProbeShown);
    EXPECT_EQ(std::nearbyint(std::nearbyint(22.0f) + 4.0f), w.Look->ProbeHeight());
    Run("probe");
    EXPECT_EQ(0.0f, w.Look->ProbeHeight());
}

TEST_F(LookTest, CanvasOptionsNow) {
    ViewerWindow& w = *window_;
    const struct {
        const char* filtering;
        int32_t expected;
    } filters[] = {{"sharp", 1},  {"smooth", 2}, {"auto", 0},   {"Sharp", 0},
                   {"SMOOTH", 0}, {"", 0},       {"sharp ", 0}, {"linear", 0}};
    for (const auto& f : filters) {
        w.Settings.Filtering = f.filtering;
        EXPECT_EQ(f.expected, w.Look->CanvasOptionsNow().Filtering) << f.filtering;
    }
    const struct {
        bool tiles, shift;
        int32_t count;
        float offset;
    } tiles[] = {
        {false, false, 1, 0}, {false, true, 1, 0}, {true, false, 3, 0}, {true, true, 3, 0.5f}};
    for (const auto& t : tiles) {
        w.Look->TilePreview = t.tiles, w.Look->TileShift = t.shift;
        const CanvasOptions o = w.Look->CanvasOptionsNow();
        EXPECT_EQ(t.count, o.Tiles) << t.tiles << t.shift;
        EXPECT_EQ(t.offset, o.TileOffset.X) << t.tiles << t.shift;
        EXPECT_EQ(t.offset, o.TileOffset.Y) << t.tiles << t.shift;
    }
    w.Settings.Checkerboard = false, w.Settings.TexelGrid = true;
    w.Look->Channel = ChannelView::Blue, w.Look->IgnoreAlpha = true, w.Look->RawValues = true;
    w.Look->Exposure = -1.5f, w.Look->Gamma = 2.2f;
    const CanvasOptions o = w.Look->CanvasOptionsNow();
    EXPECT_FALSE(o.Checkerboard);
    EXPECT_TRUE(o.TexelGrid && o.Raw && o.IgnoreAlpha);
    EXPECT_EQ(ChannelView::Blue, o.Channel);
    EXPECT_EQ(-1.5f, o.Exposure);
    EXPECT_EQ(2.2f, o.Gamma);
    EXPECT_FALSE(o.HasClip);
    EXPECT_EQ(0.0f, o.Clip.Width);
}

TEST_F(LookTest, Badges) {
    ViewerWindow& w = *window_;
    EXPECT_EQ("", w.Look->LookBadges());
    w.Look->Channel = ChannelView::Red, w.Look->TilePreview = true, w.Look->TileShift = true,
    w.Look->Exposure = 1.5f;
    EXPECT_EQ("   [Red only, tiles, shifted, +1.5 EV]", w.Look->LookBadges());
    w.Look->Channel = ChannelView::Luma, w.Look->IgnoreAlpha = true, w.Look->RawValues = true,
    w.Look->TileShift = false;
    w.Look->Exposure = -2.0f, w.Look->Gamma = 1.25f;
    w.Inspect->PinnedImage = Picture(2, 2);
    EXPECT_EQ("   [Luma only, no alpha, raw, tiles, -2 EV, gamma 1.25, comparing]",
              w.Look->LookBadges());
    w.Look->Channel = ChannelView::Color, w.Look->IgnoreAlpha = false, w.Look->RawValues = false;
    w.Look->TilePreview = false, w.Look->Gamma = 1.0f, w.Inspect->PinnedImage.reset();
    MarksScope comma({",", ".", "\3"});
    w.Look->Exposure = 0.5f;
    EXPECT_EQ("   [+0,5 EV]", w.Look->LookBadges());
}

TEST_F(LookTest, ProbeAt) {
    ViewerWindow& w = *window_;
    EXPECT_FALSE(w.Look->ProbeAt({500, 400}).Found);  // no picture
    // 100 x 50 fits unenlarged, centred in 1000 x 700: its rectangle is (450, 325) under the bar.
    w.SetImage(Picture(100, 50));
    const float left = 450, top = 325 + 26;
    const struct {
        bool tiles, shift;
        float x, y;
        bool found;
        int32_t px, py;
    } cases[] = {
        {false, false, left, top, true, 0, 0},
        {false, false, left + 99.5f, top + 49.5f, true, 99, 49},
        {false, false, left - 0.5f, top, false, 0, 0},
        {false, false, left + 100, top, false, 0, 0},
        // The centre tile's top-left corner, then the tiled area's corners.
        {true, false, left, top, true, 0, 0},
        {true, false, left - 100, top - 50, true, 0, 0},
        {true, false, left - 0.5f, top - 0.5f, true, 99, 49},
        {true, false, left + 199.5f, top + 99.5f, true, 99, 49},
        {true, false, left + 200, top, false, 0, 0},
        {true, false, left - 100.5f, top, false, 0, 0},
        // Shifted by half a tile: half a picture further right and down.
        {true, true, left, top, true, 50, 25},
        {true, true, left + 49.5f, top + 24.5f, true, 99, 49},
        {true, true, left + 50, top + 25, true, 0, 0},
        {true, true, left - 100, top - 50, true, 50, 25},
    };
    for (const auto& c : cases) {
        w.Look->TilePreview = c.tiles, w.Look->TileShift = c.shift;
        const ViewerLook::ProbeSample s = w.Look->ProbeAt({c.x, c.y});
        const std::string where = std::to_string(c.x) + "," + std::to_string(c.y) +
                                  (c.tiles ? " tiles" : "") + (c.shift ? " shifted" : "");
        EXPECT_EQ(c.found, s.Found) << where;
        if (!c.found || !s.Found) continue;
        EXPECT_EQ(c.px, s.X) << where;
        EXPECT_EQ(c.py, s.Y) << where;
        EXPECT_EQ(c.px, s.R) << where << " (the stored pixel is read)";
        EXPECT_EQ(c.py, s.G) << where;
    }
    // The look does not change what is read.
    w.Look->TilePreview = false, w.Look->Channel = ChannelView::Alpha, w.Look->Exposure = 3,
    w.Look->RawValues = true;
    EXPECT_EQ(7, w.Look->ProbeAt({left + 10, top + 10}).B);

    // A reduced preview (200 x 150 of 8000 x 6000): full-size coordinates, preview pixels.
    w.SetImage(Picture(200, 150, 8000, 6000));
    const SizeF viewport = w.Viewport();
    ViewState view = w.View;
    const RectF r = view.Layout(viewport, w.ImageSize());
    const ViewerLook::ProbeSample last =
        w.Look->ProbeAt({r.X + r.Width - 0.01f, 26 + r.Y + r.Height - 0.01f});
    ASSERT_TRUE(last.Found);
    EXPECT_EQ(7999, last.X);
    EXPECT_EQ(5999, last.Y);
    EXPECT_EQ(199, last.R);
    EXPECT_EQ(149, last.G);

    w.SetImage(Picture(1, 1));
    const ViewerLook::ProbeSample one = w.Look->ProbeAt({500, 26 + 350});
    EXPECT_TRUE(one.Found);
    EXPECT_EQ(0, one.X);
}

TEST_F(LookTest, ProbeTexts) {
    const struct {
        ViewerLook::ProbeSample s;
        const char* hex;
    } cases[] = {{{true, 0, 0, 255, 255, 0, 255}, "#FFFF00"},
                 {{true, 0, 0, 255, 255, 0, 128}, "#FFFF0080"},
                 {{true, 0, 0, 1, 2, 171, 0}, "#0102AB00"},
                 {{true, 0, 0, 0, 0, 0, 254}, "#000000FE"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.hex, ViewerLook::HexOf(c.s));
    MarksScope comma({",", ".", "\3"});
    EXPECT_EQ("x 12  y 3456    R 255  G 128  B 0  A 255    #FF8000    (1,000, 0,502, 0,000, 1,000)",
              ViewerLook::ProbeText({true, 12, 3456, 255, 128, 0, 255}));

    // Another picture clears the held sample and the text to copy.
    ViewerWindow& w = *window_;
    w.Look->HeldSample = {true, 1, 1, 9, 9, 9, 255};
    w.Look->ProbeHex = "#090909";
    w.SetImage(Picture(3, 3));
    EXPECT_EQ(ViewerLook::ProbeSample{}, w.Look->HeldSample);
    EXPECT_FALSE(w.Look->ProbeHex);
}

TEST_F(LookTest, HistogramOncePerPicture) {
    ViewerWindow& w = *window_;
    const auto a = Picture(10, 10), b = Picture(7, 3);
    w.SetImage(a);
    EXPECT_EQ(0, w.Inspect->HistogramJobs) << "off: nothing counted";
    Run("histogram");
    EXPECT_EQ(1, w.Inspect->HistogramJobs);
    Run("histogram"), Run("histogram");  // hidden and shown again: the result is kept
    w.Inspect->StartHistogram();
    EXPECT_EQ(1, w.Inspect->HistogramJobs);
    ASSERT_TRUE(
        Eventually([&] { return w.Inspect->Inspection->HistogramResult.load() != nullptr; }));
    EXPECT_EQ(100, w.Inspect->Inspection->HistogramResult.load()->Total);

    w.SetImage(b);
    EXPECT_EQ(2, w.Inspect->HistogramJobs);
    ASSERT_TRUE(
        Eventually([&] { return w.Inspect->Inspection->HistogramResult.load() != nullptr; }));
    EXPECT_EQ(21, w.Inspect->Inspection->HistogramResult.load()->Total);

    // A fully transparent picture counts nothing.
    std::vector<uint8_t> clear(4 * 4 * 4, 0);
    w.SetImage(std::make_shared<const DecodedImage>(std::move(clear), ImageInfo{}, 4, 4, 4, 4));
    ASSERT_TRUE(
        Eventually([&] { return w.Inspect->Inspection->HistogramResult.load() != nullptr; }));
    EXPECT_EQ(0, w.Inspect->Inspection->HistogramResult.load()->Total);
}

TEST(WantedResultTest, StaleResultsAreDropped) {
    using Key = std::string;
    std::atomic<std::shared_ptr<const Key>> wanted;
    std::atomic<std::shared_ptr<const int>> result;
    const auto same = [](const auto& x, const auto& y) { return x && y && *x == *y; };
    const auto a = std::make_shared<const Key>("a"), b = std::make_shared<const Key>("b");
    wanted.store(b);
    EXPECT_FALSE(PublishIfWanted(wanted, result, a, std::make_shared<const int>(1), same));
    EXPECT_EQ(nullptr, result.load());
    EXPECT_TRUE(PublishIfWanted(wanted, result, b, std::make_shared<const int>(2), same));
    EXPECT_EQ(2, *result.load());
    // Equal paths in different strings are the same key.
    EXPECT_TRUE(PublishIfWanted(wanted, result, std::make_shared<const Key>("b"),
                                std::make_shared<const int>(3), same));
    EXPECT_EQ(3, *result.load());
}

// A PNG with two text chunks, one of them with a "%" and a long text.
std::string WriteTextPng(const std::string& path) {
    const std::vector<uint8_t> rgba(4 * 4 * 4, 200);
    std::vector<uint8_t> png = PngWriter::Encode(4, 4, rgba, 16);
    std::ostringstream chunks;
    auto text = [&](const std::string& key, const std::string& value) {
        std::string data = key + '\0' + value;
        PngWriter::Chunk(
            chunks, "tEXt",
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    };
    const std::string longText(3000, 'w');
    text("Comment", "100% sure %s %n");
    text("Description", longText);
    const std::string extra = chunks.str();
    png.insert(png.begin() + 33, extra.begin(), extra.end());  // after the signature and IHDR
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    return longText;
}

TEST_F(LookTest, InfoRowsOfReducedPng) {
    ViewerWindow& w = *window_;
    const std::string folder = scratch_ / "info";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/text.png";
    const std::string longText = WriteTextPng(path);
    const int64_t size = int64_t(std::filesystem::file_size(path));

    ImageInfo info;
    info.Format = "PNG";
    info.BitsPerChannel = 8;
    info.HasAlpha = true;
    info.Orientation = 6;
    w.CurrentPath = path;
    w.SetImage(Picture(200, 150, 8000, 6000, info));
    Run("info");
    using Line = std::pair<std::string, std::optional<std::string>>;
    auto pairs = [](const std::vector<ViewerInspection::InfoLine>& lines) {
        std::vector<Line> out;
        for (const auto& l : lines)
            out.emplace_back(l.Label, l.Value);
        return out;
    };
    // The rows the panel draws are kept between frames; whatever they were kept from, they
    // are the rows made fresh.
    auto drawnAreFresh = [&] {
        return pairs(w.Inspect->ShownInfoRows().Lines) == pairs(w.Inspect->InfoLines());
    };
    w.Inspect->ShownInfoRows();  // perhaps before the metadata arrives
    EXPECT_EQ(1, w.Inspect->MetadataJobs);
    w.Inspect->StartMetadata();
    EXPECT_EQ(1, w.Inspect->MetadataJobs) << "one job per path";
    ASSERT_TRUE(Eventually([&] { return w.Inspect->Inspection->Metadata.load() != nullptr; }));
    EXPECT_TRUE(drawnAreFresh());

    std::vector<Line> got;
    for (const auto& l : w.Inspect->InfoLines())
        got.emplace_back(l.Label, l.Value);
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ("Modified", got[4].first);
    EXPECT_EQ(16u, got[4].second.value_or("").size()) << "yyyy-MM-dd HH:mm";
    got[4].second = "time";
    const std::vector<Line> expected = {
        {"Picture", std::nullopt},
        {"Name", "text.png"},
        {"Folder", folder},
        {"Size on disk", ViewerInspection::Bytes(size)},
        {"Modified", "time"},
        {"Dimensions", "8000 x 6000  (48.0 MP)"},
        {"Shown at", "200 x 150 (full size loads when you zoom in)"},
        {"Format", "PNG"},
        {"Bit depth", "8 bits per channel"},
        {"Transparency", "has an alpha channel"},
        {"Profile", "none (treated as sRGB)"},
        {"Orientation", "EXIF 6 (already applied)"},
        {"Text stored in the file", std::nullopt},
        {"Comment", "100% sure %s %n"},
        {"Description", longText},
    };
    EXPECT_EQ(expected, got);

    // The file goes away while shown: its size and date rows are left out, the rest stays.
    std::filesystem::remove(path);
    const uint64_t keyBefore = w.Inspect->ShownInfoRows().Key;
    w.Inspect->InfoRows.MadeAt -=
        ViewerInspection::kInfoRefreshMs;  // the panel's rows are a second old
    EXPECT_TRUE(drawnAreFresh());
    EXPECT_NE(keyBefore, w.Inspect->InfoRows.Key);
    std::vector<std::string> labels;
    for (const auto& l : w.Inspect->InfoLines())
        labels.push_back(l.Label);
    EXPECT_EQ(labels.end(), std::find(labels.begin(), labels.end(), "Size on disk"));
    EXPECT_EQ(labels.end(), std::find(labels.begin(), labels.end(), "Modified"));
    EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), "Comment"));

    // Another path: a new job; the old rows are not shown for it.
    w.CurrentPath = folder + "/other.png";
    w.SetImage(Picture(2, 2));
    EXPECT_EQ(2, w.Inspect->MetadataJobs);
    ASSERT_TRUE(Eventually([&] { return w.Inspect->Inspection->Metadata.load() != nullptr; }));
    for (const auto& l : w.Inspect->InfoLines())
        EXPECT_NE("Comment", l.Label);
    EXPECT_TRUE(drawnAreFresh());

    // The kept rows hold no picture that was left: a large one is freed when it goes.
    std::weak_ptr<const DecodedImage> left = w.CurrentImage;
    w.SetImage(Picture(3, 3));
    EXPECT_TRUE(left.expired());
    EXPECT_TRUE(drawnAreFresh());
}

TEST_F(LookTest, Compare) {
    ViewerWindow& w = *window_;
    w.Inspect->TogglePin();
    EXPECT_FALSE(w.Inspect->PinnedImage) << "nothing shown, nothing pinned";
    const auto a = Picture(20, 10);
    w.SetImage(a);
    w.Inspect->Split = 0.3f;
    Run("pin");
    EXPECT_EQ(a, w.Inspect->PinnedImage);
    EXPECT_EQ(0.5f, w.Inspect->Split);
    EXPECT_EQ("Pinned. Browse to another picture: the pinned one stays on the left of the divider.",
              w.Toast.value_or(""));
    w.SetImage(Picture(5, 5));
    EXPECT_EQ(a, w.Inspect->PinnedImage) << "stays pinned while browsing";

    // Grabbing: within 10 pixels of the divider (x = 500), between the bar and the bottom.
    const struct {
        float x, y;
        bool grabbed;
    } presses[] = {{500, 300, true},  {510, 300, true}, {490, 300, true}, {511, 300, false},
                   {489, 300, false}, {500, 10, false}, {500, 726, true}, {500, 727, false}};
    for (const auto& p : presses) {
        w.Inspect->DraggingSplit = false;
        w.MousePos = {p.x, p.y};
        EXPECT_EQ(p.grabbed, w.Inspect->TryGrabSplit()) << p.x << "," << p.y;
    }
    w.Inspect->DraggingSplit = true;
    w.MouseMove(-50, 300);
    EXPECT_FLOAT_EQ(0.02f, w.Inspect->Split);
    w.MouseMove(5000, 300);
    EXPECT_FLOAT_EQ(0.98f, w.Inspect->Split);
    w.MouseMove(250, 300);
    EXPECT_FLOAT_EQ(0.25f, w.Inspect->Split);

    Run("pin");
    EXPECT_FALSE(w.Inspect->PinnedImage);
    EXPECT_FALSE(w.Inspect->DraggingSplit);
    EXPECT_EQ("Compare is off.", w.Toast.value_or(""));
    w.MousePos = {500, 300};
    EXPECT_FALSE(w.Inspect->TryGrabSplit());
}

// The probe bar, the histogram and the info panel keep their geometry between frames: what a
// frame draws from what was kept is what drawing afresh gives, also after the sample under the
// pointer moved on and after the picture changed.
TEST_F(LookTest, KeptPanelsDrawAsFreshOnes) {
    ViewerWindow& w = *window_;
    w.Renderer = std::make_shared<ImGuiRenderer>(1.0f);
    const std::string folder = scratch_ / "kept";
    std::filesystem::create_directories(folder);
    w.CurrentPath = folder + "/text.png";
    WriteTextPng(*w.CurrentPath);  // wrapped text rows in the info panel
    w.SetImage(Picture(300, 200));
    w.Look->ProbeShown = true;
    Run("histogram");
    Run("info");
    using Geometry = std::pair<std::vector<ImDrawVert>, std::vector<ImDrawIdx>>;
    auto frame = [&] {
        std::map<std::string, Geometry> panels;
        w.Renderer->Prepare(w.ClientWidth, w.ClientHeight, 1.0f / 60, [&] { w.DrawUi(); });
        const ImDrawData* data = ImGui::GetDrawData();
        for (int n = 0; data && n < data->CmdListsCount; ++n) {
            const ImDrawList* list = data->CmdLists[n];
            const std::string name = list->_OwnerName ? list->_OwnerName : "";
            if (name != "##probe" && name != "##histogram" && name != "##info") continue;
            panels[name] = {{list->VtxBuffer.Data, list->VtxBuffer.Data + list->VtxBuffer.Size},
                            {list->IdxBuffer.Data, list->IdxBuffer.Data + list->IdxBuffer.Size}};
        }
        return panels;
    };
    // Kept geometry against the same frame drawn with nothing kept.
    auto keptIsFresh = [&](const std::string& when) {
        frame();  // a panel's size settles in its first frames
        frame();
        const auto kept = frame();
        w.Look->ProbeReplay->Clear();
        w.Inspect->HistogramReplay->Clear();
        w.Inspect->InfoReplay->Clear();
        const auto fresh = frame();
        ASSERT_EQ(3u, fresh.size()) << when;
        for (const auto& [name, geometry] : fresh) {
            ASSERT_TRUE(kept.count(name)) << when << ' ' << name;
            const Geometry& k = kept.at(name);
            ASSERT_EQ(geometry.first.size(), k.first.size()) << when << ' ' << name;
            EXPECT_EQ(0, std::memcmp(geometry.first.data(), k.first.data(),
                                     k.first.size() * sizeof(ImDrawVert)))
                << when << ' ' << name;
            EXPECT_EQ(geometry.second, k.second) << when << ' ' << name;
        }
    };
    ASSERT_TRUE(Eventually([&] {
        return w.Inspect->Inspection->HistogramResult.load() &&
               w.Inspect->Inspection->Metadata.load();
    }));
    w.MousePos = {500, 400};
    keptIsFresh("first sample");
    ASSERT_TRUE(w.Look->HeldSample.Found);
    const ViewerLook::ProbeSample first = w.Look->HeldSample;
    w.MousePos = {620, 300};
    keptIsFresh("another sample");
    EXPECT_FALSE(first == w.Look->HeldSample);

    w.SetImage(Picture(40, 90));
    ASSERT_TRUE(
        Eventually([&] { return w.Inspect->Inspection->HistogramResult.load() != nullptr; }));
    keptIsFresh("another picture");
    EXPECT_EQ(3600, w.Inspect->Inspection->HistogramResult.load()->Total);
    w.Renderer.reset();
}

// A replay appends exactly what drawing again would, after other geometry, whether that
// geometry is as long as when it was kept or not; another key gives nothing to replay.
TEST(DrawReplayTest, ReplaysTheSameGeometry) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    bool replayedNow = false;
    auto frame = [&](DrawReplay& replay, uint64_t key, bool allowReplay, int rectsBefore = 1) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImDrawList* list = ImGui::GetWindowDrawList();
        for (int i = 0; i < rectsBefore; ++i)
            list->AddRectFilled(ImVec2(12, 12), ImVec2(20, 20), IM_COL32(1, 2, 3, 255));
        const int before = list->VtxBuffer.Size;
        replayedNow = allowReplay && replay.Replay(list, key);
        if (!replayedNow) {
            replay.BeginCapture(list);
            ImGui::TextUnformatted("100% of the rows, drawn once");
            list->AddLine(ImVec2(0, 0), ImVec2(50, 40), IM_COL32_WHITE, 2.0f);
            replay.EndCapture(list, key, ImVec2(1, 20));
        }
        std::vector<ImDrawVert> verts(list->VtxBuffer.Data + before,
                                      list->VtxBuffer.Data + list->VtxBuffer.Size);
        std::vector<ImDrawIdx> idx(list->IdxBuffer.Data,
                                   list->IdxBuffer.Data + list->IdxBuffer.Size);
        ImGui::End();
        ImGui::Render();
        return std::make_pair(verts, idx);
    };
    DrawReplay replay;
    frame(replay, 7, false);  // a new window settles its size in its first frame
    const auto drawn = frame(replay, 7, false);
    const auto replayed = frame(replay, 7, true);
    EXPECT_TRUE(replayedNow);
    ASSERT_EQ(drawn.first.size(), replayed.first.size());
    EXPECT_GT(drawn.first.size(), 8u);
    EXPECT_EQ(0, std::memcmp(drawn.first.data(), replayed.first.data(),
                             drawn.first.size() * sizeof(ImDrawVert)));
    ASSERT_EQ(drawn.second.size(), replayed.second.size());
    for (size_t i = 0; i < drawn.second.size(); ++i)
        ASSERT_EQ(drawn.second[i], replayed.second[i]) << i << " of " << drawn.second.size();
    // More geometry ahead of it than when it was kept: the indices are renumbered.
    DrawReplay fresh;
    const auto drawnAfterMore = frame(fresh, 7, false, 3);
    const auto replayedAfterMore = frame(replay, 7, true, 3);
    EXPECT_TRUE(replayedNow);
    ASSERT_EQ(drawnAfterMore.first.size(), replayedAfterMore.first.size());
    EXPECT_EQ(0, std::memcmp(drawnAfterMore.first.data(), replayedAfterMore.first.data(),
                             drawnAfterMore.first.size() * sizeof(ImDrawVert)));
    EXPECT_EQ(drawnAfterMore.second, replayedAfterMore.second);
    ImGui::NewFrame();
    ImGui::Begin("panel");
    EXPECT_FALSE(replay.Replay(ImGui::GetWindowDrawList(), 8));
    ImGui::End();
    ImGui::Render();
    ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace lumora
