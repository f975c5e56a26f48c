// The viewer window's look state: the channel shown, transparency, raw values, tiles, exposure
// and gamma, and the switches of the inspection tools. The state is the window's own (never
// saved, kept across pictures); the commands of the "Look" group are the only writers, the
// canvas options and the bar's badges the readers.
#include <algorithm>

#include "base/UserSettings.h"
#include "common/NumberText.h"
#include "ui/VirtualKeys.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

namespace {

const char* ChannelName(ChannelView channel) {
    switch (channel) {
        case ChannelView::Red:
            return "Red";
        case ChannelView::Green:
            return "Green";
        case ChannelView::Blue:
            return "Blue";
        case ChannelView::Alpha:
            return "Alpha";
        case ChannelView::Luma:
            return "Luma";
        default:
            return "Color";
    }
}

}  // namespace

ViewerLook::ViewerLook(ViewerWindow& window) : Window(window) {}

ViewerLook::~ViewerLook() = default;

CanvasOptions ViewerLook::CanvasOptionsNow() const {
    CanvasOptions o;
    o.Checkerboard = Window.Settings.Checkerboard;
    o.TexelGrid = Window.Settings.TexelGrid;
    o.Raw = RawValues;
    // Exact, case-sensitive names: the settings file stores the lower-case words, anything
    // else is a value this version does not know and falls back to auto.
    o.Filtering = Window.Settings.Filtering == "sharp"    ? CanvasOptions::kSharp
                  : Window.Settings.Filtering == "smooth" ? CanvasOptions::kSmooth
                                                          : CanvasOptions::kAuto;
    o.Channel = Channel;
    o.IgnoreAlpha = IgnoreAlpha;
    o.Exposure = Exposure;
    o.Gamma = Gamma;
    o.Tiles = TilePreview ? 3 : 1;
    o.TileOffset = TilePreview && TileShift ? PointF{0.5f, 0.5f} : PointF{0.0f, 0.0f};
    o.HasClip = false;
    o.Clip = RectF{};
    return o;
}

std::string ViewerLook::LookBadges() const {
    std::vector<std::string> badges;
    if (Channel != ChannelView::Color)
        badges.push_back(std::string(ChannelName(Channel)) + " only");
    if (IgnoreAlpha) badges.push_back("no alpha");
    if (RawValues) badges.push_back("raw");
    if (TilePreview) badges.push_back(TileShift ? "tiles, shifted" : "tiles");
    if (Exposure != 0.0f)
        badges.push_back((Exposure > 0 ? "+" : "") + NumberText::Trimmed(Exposure, 0, 1) + " EV");
    if (Gamma != 1.0f) badges.push_back("gamma " + NumberText::Trimmed(Gamma, 1, 2));
    if (Window.Inspect->PinnedImage) badges.push_back("comparing");
    if (badges.empty()) return {};
    std::string text = "   [";
    for (size_t i = 0; i < badges.size(); ++i)
        text += (i ? ", " : "") + badges[i];
    return text + "]";
}

void ViewerLook::RegisterArtistCommands() {
    auto picture = [this] { return Window.CurrentImage != nullptr; };
    // Every look change repaints: frames are drawn only on demand.
    auto waking = [this](std::function<void()> change) {
        return [this, change = std::move(change)] {
            change();
            Window.Wake(1);
        };
    };
    // The channel commands switch between one channel and colour; they never stack.
    auto channel = [this, waking](ChannelView view) {
        return waking([this, view] { Channel = Channel == view ? ChannelView::Color : view; });
    };
    // clang-format off
    const Command rows[] = {
        {.Id = "channel-red", .Title = "Show the red channel", .Group = "Look",
         .Keywords = "r channels grey", .Keys = {{'R'}},
         .Action = channel(ChannelView::Red), .Enabled = picture},
        {.Id = "channel-green", .Title = "Show the green channel", .Group = "Look",
         .Keywords = "g channels grey", .Keys = {{'G'}},
         .Action = channel(ChannelView::Green), .Enabled = picture},
        {.Id = "channel-blue", .Title = "Show the blue channel", .Group = "Look",
         .Keywords = "b channels grey", .Keys = {{'B'}},
         .Action = channel(ChannelView::Blue), .Enabled = picture},
        {.Id = "channel-alpha", .Title = "Show the alpha channel", .Group = "Look",
         .Keywords = "a transparency mask opacity", .Keys = {{'A'}},
         .Action = channel(ChannelView::Alpha), .Enabled = picture},
        {.Id = "channel-luma", .Title = "Show brightness only", .Group = "Look",
         .Keywords = "y luma grey greyscale", .Keys = {{'Y'}},
         .Action = channel(ChannelView::Luma), .Enabled = picture},
        {.Id = "ignore-alpha", .Title = "Ignore transparency (colours only)", .Group = "Look",
         .Keywords = "alpha opaque matte", .Keys = {Shift('A')},
         .Action = waking([this] { IgnoreAlpha = !IgnoreAlpha; }), .Enabled = picture},
        {.Id = "raw-values", .Title = "Show raw values (no colour conversion)", .Group = "Look",
         .Keywords = "data linear srgb normal map", .Keys = {{'D'}},
         .Action = waking([this] { RawValues = !RawValues; }), .Enabled = picture},
        {.Id = "tile", .Title = "Tile preview (3 x 3)", .Group = "Look",
         .Keywords = "repeat seamless seams texture", .Keys = {{'T'}},
         .Action = waking([this] { TilePreview = !TilePreview; }), .Enabled = picture},
        {.Id = "tile-shift", .Title = "Shift tiles by half (check seams)", .Group = "Look",
         .Keywords = "offset seams texture wrap", .Keys = {{'O'}},
         .Action = waking([this] { TilePreview = true; TileShift = !TileShift; }),
         .Enabled = picture},
        // ] and [ are the bracket keys right of P on a US layout.
        {.Id = "exposure-up", .Title = "Brighter (+0.5 stops)", .Group = "Look",
         .Keywords = "exposure ev hdr", .Keys = {{Vk::Oem6}},
         .Action = waking([this] { Exposure = std::min(10.0f, Exposure + 0.5f); }),
         .Enabled = picture},
        {.Id = "exposure-down", .Title = "Darker (-0.5 stops)", .Group = "Look",
         .Keywords = "exposure ev hdr", .Keys = {{Vk::Oem4}},
         .Action = waking([this] { Exposure = std::max(-10.0f, Exposure - 0.5f); }),
         .Enabled = picture},
        {.Id = "exposure-reset", .Title = "Reset brightness and gamma", .Group = "Look",
         .Keywords = "exposure gamma ev", .Keys = {Ctrl('0')},
         .Action = waking([this] { Exposure = 0.0f; Gamma = 1.0f; }), .Enabled = picture},
        // Float steps of 0.1: after one step up the badge reads 1.1 (the text rounds to two
        // decimals, so the float's tail never shows).
        {.Id = "gamma-up", .Title = "Gamma up", .Group = "Look",
         .Keywords = "contrast midtones",
         .Action = waking([this] { Gamma = std::min(4.0f, Gamma + 0.1f); }), .Enabled = picture},
        {.Id = "gamma-down", .Title = "Gamma down", .Group = "Look",
         .Keywords = "contrast midtones",
         .Action = waking([this] { Gamma = std::max(0.2f, Gamma - 0.1f); }), .Enabled = picture},
        // The tool switches: one key each.
        {.Id = "probe", .Title = "Pixel values under the pointer", .Group = "Look",
         .Keywords = "probe color picker hex eyedropper", .Keys = {{'P'}},
         .Action = waking([this] { ProbeShown = !ProbeShown; }), .Enabled = picture},
        {.Id = "histogram", .Title = "Histogram", .Group = "Look",
         .Keywords = "levels distribution", .Keys = {{'H'}},
         .Action = waking([this] { Window.Inspect->ToggleHistogram(); }), .Enabled = picture},
        {.Id = "info", .Title = "Picture information", .Group = "Look",
         .Keywords = "details exif metadata properties prompt", .Keys = {{'I'}},
         .Action = waking([this] { Window.Inspect->ToggleInfo(); }), .Enabled = picture},
        {.Id = "pin", .Title = "Pin this picture for comparing", .Group = "Look",
         .Keywords = "compare a b split before after", .Keys = {Shift('C')},
         .Action = waking([this] { Window.Inspect->TogglePin(); }), .Enabled = picture},
    };
    // clang-format on
    for (const Command& row : rows)
        Window.Commands.Add(row);
}

void ViewerLook::LookPictureChanged() {
    HeldSample = ProbeSample{};
    ProbeHex.reset();
    if (Window.Inspect->HistogramShown) Window.Inspect->StartHistogram();
    if (Window.Inspect->InfoShown) Window.Inspect->StartMetadata();
}

}  // namespace lumora
