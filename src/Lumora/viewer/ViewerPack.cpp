// Channel packing in the window: the pack panel's actions, the pack job on the thread pool and
// the hand-over of the packed picture to Save as. Nothing is written until the user saves.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/ThreadPool.h"
#include "edit/Raster.h"
#include "files/FileErrors.h"
#include "files/PictureLimits.h"
#include "panels/CommandBox.h"
#include "panels/ExportPanel.h"
#include "panels/KeyList.h"
#include "panels/PackPanel.h"
#include "viewer/ExportExchange.h"
#include "viewer/ViewerExport.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"
#include "viewer/ViewerWindowCommands.h"

namespace lumora {

namespace {

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

void ViewerExport::RegisterPackCommands() {
    if (!PackPanel) PackPanel = std::make_unique<lumora::PackPanel>();
    ClosePackPanel = [this] {
        PackPanel->IsOpen = false;
        Window.Wake(1);
    };
    PackPanel->OnChooseFile = [this](int32_t slot) {
        if (slot < 0 || slot > 3) return;
        Window.Defer([this, slot] {
            auto choose = [this, slot](const std::string& file) {
                PackPanel->Slots[static_cast<size_t>(slot)].File = file;
                PackPanel->Message.clear();
                Window.Wake(1);
            };
            // The slot is filled when the dialog (or the text prompt standing in) answers.
            Window.WindowCommands->PickPicture("Choose the picture for this channel", choose);
            Window.Wake(1);
        });
    };
    PackPanel->OnUseCurrent = [this](int32_t slot) {
        if (!Window.CurrentImage || !Window.CurrentPath || slot < 0 || slot > 3) return;
        PackPanel->Slots[static_cast<size_t>(slot)].File = *Window.CurrentPath;
        PackPanel->Message.clear();
        Window.Wake(1);
    };
    PackPanel->OnBuild = [this] { BuildPack(); };
    PackPanel->OnCancel = [this] { ClosePackPanel(); };

    Window.Commands.Add({
        .Id = "pack-channels",
        .Title = "Pack channels into one picture...",
        .Group = "Edit",
        .Keywords = "orm mra roughness metallic occlusion ambient rgba combine merge channel "
                    "texture mask",
        .Action = [this] { OpenPack(); },
        .Enabled = [this] { return Window.CurrentImage != nullptr && !Window.Files->GridShown; },
    });
}

void ViewerExport::OpenPack() {
    if (!Window.CurrentImage || !PackPanel) return;
    if (Window.CommandBox) Window.CommandBox->Close();
    if (Window.KeyList) Window.KeyList->SetOpen(false);
    if (ExportPanel && ExportPanel->IsOpen) CloseExport();
    PackPanel->Open();
    Window.Wake(1);
}

void ViewerExport::BuildPack() {
    if (!PackPanel || !Exchange || !PackPanel->CanBuild()) return;
    PackPanel->Busy = true;
    PackPanel->Message = "Loading the pictures...";
    Window.Wake(1);
    std::array<std::optional<std::string>, 4> files;
    std::array<ChannelSource, 4> sources{};
    for (size_t i = 0; i < 4; ++i) {
        const PackPanel::Slot& slot = PackPanel->Slots[i];
        sources[i] = slot.Source;
        if (!PackPanel::IsConstant(slot.Source)) files[i] = slot.File;
    }
    ThreadPool::Shared().Post([exchange = Exchange, decode = Decoder, files, sources] {
        exchange->Pack.Put(PackPictures(files, sources, decode));
        exchange->Tell(true);
    });
}

PackOutcome ViewerExport::PackPictures(const std::array<std::optional<std::string>, 4>& files,
                                       const std::array<ChannelSource, 4>& sources,
                                       const DecodeFn& decode) {
    PackOutcome outcome;
    try {
        std::array<std::optional<Raster>, 4> rasters;
        // One decode per file: a picture named in several slots shares its raster.
        std::vector<std::pair<std::string, DecodedImagePtr>> loaded;
        std::optional<std::string> first;
        int32_t width = 0, height = 0;
        for (size_t i = 0; i < 4; ++i) {
            if (!files[i]) continue;
            if (!first) first = files[i];
            const std::string key = Lowered(*files[i]);
            auto found = std::find_if(loaded.begin(), loaded.end(),
                                      [&](const auto& entry) { return entry.first == key; });
            if (found == loaded.end()) {
                loaded.emplace_back(
                    key,
                    std::make_shared<const DecodedImage>(decode(
                        *files[i], DecodeRequest{PictureLimits::MaxSide, PictureLimits::MaxSide})));
                found = std::prev(loaded.end());
            }
            rasters[i] = Raster::From(*found->second);
            width = std::max(width, rasters[i]->Width());
            height = std::max(height, rasters[i]->Height());
        }
        // Every filled slot takes a constant: there is no picture to take the size from.
        if (!first) {
            outcome.Error = "Choose a picture for at least one channel.";
            return outcome;
        }
        const Raster packed = ChannelPacker::Pack(rasters, sources, width, height);
        ImageInfo info;
        info.Format = "PNG";
        info.BitsPerChannel = 8;
        info.HasAlpha = true;
        info.Orientation = 1;
        outcome.Result = std::make_shared<const DecodedImage>(packed.ToImage(info));
        // Everything before the last dot, so ".png" has an empty stem (filesystem's stem()
        // would keep it whole).
        std::string stem = std::filesystem::path(*first).filename().string();
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
        outcome.Name = stem.empty() ? "packed" : stem + "_packed";
    } catch (const std::bad_alloc&) {
        outcome.Result = nullptr;
        outcome.Error = "Could not pack: There is not enough memory for these pictures.";
    } catch (...) {
        outcome.Result = nullptr;
        outcome.Error = "Could not pack: " + FailureText(std::current_exception());
    }
    return outcome;
}

void ViewerExport::OnPackMessage() {
    if (!Exchange || !PackPanel) return;
    std::optional<PackOutcome> outcome = Exchange->Pack.Take();
    if (!outcome) return;
    PackPanel->Busy = false;
    if (outcome->Error || !outcome->Result) {
        PackPanel->Message = outcome->Error.value_or("Could not pack.");
        Window.Wake(1);
        return;
    }
    PackPanel->Message.clear();
    PackPanel->IsOpen = false;
    OpenSaveAs(outcome->Result, false, outcome->Name);
    Window.Wake(1);
}

}  // namespace lumora
