// The channel-pack panel: four output slots (red, green, blue, alpha), each naming a picture file
// and the channel taken from it, or a constant; two presets for common texture masks; a status
// line; and the buttons that start the pack or close the panel. It knows nothing of files or
// decoding: it reaches the window only through four actions, each a no-op until connected.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "edit/TextureOps.h"

namespace lumora {

class PackPanel {
public:
    struct Slot {
        std::optional<std::string> File;
        std::string Label;  // the role a preset gives the slot; empty for none
        ChannelSource Source = ChannelSource::Red;
    };

    bool IsOpen = false;
    bool Busy = false;
    std::string Message;  // a status or error text set by the window; shown as it stands
    std::array<Slot, 4> Slots;

    std::function<void(int32_t slot)> OnChooseFile;
    std::function<void(int32_t slot)> OnUseCurrent;
    std::function<void()> OnBuild;
    std::function<void()> OnCancel;

    // Opens with the status cleared; a panel without any picture chosen gets the ORM preset.
    void Open();
    // Occlusion, roughness, metallic in red, green, blue and alpha always 1 (Unreal, glTF).
    void PresetOrm();
    // Metallic, occlusion, detail mask 0 and smoothness (Unity's mask map).
    void PresetUnity();
    // Not busy, every slot has a file or a constant source, and at least one slot has a file.
    bool CanBuild() const;
    void Draw();
    void DrawSlot(int32_t index);

    // "Red", "Green", "Blue", "Alpha", with " (label)" when the slot has a label.
    static std::string SlotTitle(int32_t index, const std::string& label);
    // The file's name without its folder, or "none yet".
    static std::string FileText(const std::optional<std::string>& file);
    // Zero and One need no picture.
    static bool IsConstant(ChannelSource source);
    // Message when set, else "Ready." or what is still missing.
    std::string StatusText() const;

private:
    void DrawContent();
};

}  // namespace lumora
