// The viewer window's look and probe (ViewerLook.cpp, ViewerProbe.cpp): how the canvas shows
// the picture (channel, transparency, raw values, tiles, exposure, gamma) and the probe bar with
// the stored pixel under the pointer. The look is per window, never saved, and kept when another
// picture is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "canvas/CanvasOptions.h"

namespace lumora {

class DrawReplay;
class ViewerWindow;

class ViewerLook {
public:
    explicit ViewerLook(ViewerWindow& window);
    ~ViewerLook();
    ViewerLook(const ViewerLook&) = delete;
    ViewerLook& operator=(const ViewerLook&) = delete;

    ViewerWindow& Window;

    ChannelView Channel = ChannelView::Color;
    bool IgnoreAlpha = false;
    bool RawValues = false;
    bool TilePreview = false;
    bool TileShift = false;  // kept while tiles are off, applies again when they return
    float Exposure = 0.0f;   // stops, -10..10 through the commands
    float Gamma = 1.0f;      // 0.2..4 through the commands
    bool ProbeShown = false;
    // What the canvas draws with this frame.
    CanvasOptions CanvasOptionsNow() const;
    void RegisterArtistCommands();
    // "   [Red only, tiles, +1.5 EV]" for the bar; empty at the defaults.
    std::string LookBadges() const;
    // Called whenever the shown picture changes: drops the held sample, restarts the tools
    // that are on.
    void LookPictureChanged();

    // The probe bar's height, 0 while it is hidden.
    float ProbeHeight() const;
    struct ProbeSample {
        bool Found = false;
        int32_t X = 0, Y = 0;  // in the full-size picture
        uint8_t R = 0, G = 0, B = 0, A = 0;
        bool operator==(const ProbeSample&) const = default;
    };
    ProbeSample HeldSample;
    std::optional<std::string> ProbeHex;
    // The probe bar's line for ProbeLineFor, formatted once per sample instead of every frame.
    ProbeSample ProbeLineFor;
    std::string ProbeLine;
    std::shared_ptr<DrawReplay> ProbeReplay;  // the swatch and line as drawn last
    bool ProbeCopyRequested = false;
    // The stored pixel under a client point (channel, exposure and gamma change nothing).
    ProbeSample ProbeAt(PointF point) const;
    // "#RRGGBB", plus "AA" when the pixel is not opaque.
    static std::string HexOf(const ProbeSample& sample);
    // The probe bar's line for a held sample.
    static std::string ProbeText(const ProbeSample& sample);
    void DrawProbeBar();
    // After the frame: the clicked colour goes to the clipboard.
    void CopyProbeIfAsked();
};

}  // namespace lumora
