// The info panel at the top right: file facts, picture facts and the metadata rows read once
// per path on the thread pool.
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "base/Background.h"
#include "common/NumberText.h"
#include "common/Utf8Text.h"
#include "frame/IAppHost.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/UiKit.h"
#include "viewer/DrawReplay.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerInspection.h"
#include "viewer/ViewerLook.h"
#include "viewer/ViewerMessages.h"
#include "viewer/ViewerWindow.h"
#include "viewer/WantedResult.h"

namespace lumora {

namespace {

// "yyyy-MM-dd HH:mm" in the local time zone.
std::string LocalMinutes(time_t when) {
    struct tm local {};
    if (!localtime_r(&when, &local)) return {};
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

}  // namespace

std::string ViewerInspection::Bytes(int64_t n) {
    if (n < 1024) return std::to_string(n) + " bytes";
    if (n < 1'048'576) return NumberText::Fixed(double(n) / 1024.0, 0) + " KB";
    return NumberText::Fixed(double(n) / 1'048'576.0, 1) + " MB";
}

// [SECTION] Metadata job

void ViewerInspection::ToggleInfo() {
    InfoShown = !InfoShown;
    if (InfoShown) StartMetadata();
    Window.Wake(1);
}

void ViewerInspection::StartMetadata() {
    if (!Window.CurrentPath) return;
    InspectionSlots& slots = *Inspection;
    const std::shared_ptr<const std::string> wanted = slots.MetadataPath.load();
    if (wanted && *wanted == *Window.CurrentPath) return;
    auto path = std::make_shared<const std::string>(*Window.CurrentPath);
    // Wanted first, result cleared second: the order the publishing job relies on.
    slots.MetadataPath.store(path);
    slots.Metadata.store(nullptr);
    ++MetadataJobs;
    const win::HWND handle = Window.Handle();
    Background::Run(
        [shared = Inspection, path] {
            auto rows = std::make_shared<const ImageMetadata>(ImageMetadata::Read(*path));
            PublishIfWanted(shared->MetadataPath, shared->Metadata, path, std::move(rows),
                            [](const auto& a, const auto& b) { return a && b && *a == *b; });
        },
        // Read turns file errors into empty rows; anything else leaves the section out.
        [](const std::string&) {},
        [handle] {
            if (handle) win::PostMessage(handle, viewermsg::Analysis, 0, 0);
        });
}

// [SECTION] Rows

std::vector<ViewerInspection::InfoLine> ViewerInspection::InfoLines() const {
    std::vector<InfoLine> lines;
    const DecodedImagePtr picture = Window.CurrentImage;
    if (!picture) return lines;
    auto row = [&](std::string label, std::string value) {
        lines.push_back({std::move(label), std::move(value)});
    };
    lines.push_back({"Picture", std::nullopt});
    if (Window.CurrentPath) {
        const std::filesystem::path path(*Window.CurrentPath);
        row("Name", ValidUtf8(path.filename().string()));
        row("Folder", ValidUtf8(path.parent_path().string()));
        // A file that went away (or cannot be read) loses its two rows, not the panel.
        struct stat st {};
        if (::stat(Window.CurrentPath->c_str(), &st) == 0) {
            row("Size on disk", Bytes(int64_t(st.st_size)));
            row("Modified", LocalMinutes(st.st_mtime));
        }
    }
    const int64_t sw = picture->SourceWidth(), sh = picture->SourceHeight();
    row("Dimensions", std::to_string(sw) + " x " + std::to_string(sh) + "  (" +
                          NumberText::Fixed(double(sw) * double(sh) / 1'000'000.0, 1) + " MP)");
    if (picture->IsReduced())
        row("Shown at", std::to_string(picture->Width()) + " x " +
                            std::to_string(picture->Height()) +
                            " (full size loads when you zoom in)");
    const ImageInfo& info = picture->Info();
    row("Format", info.Format);
    row("Bit depth", info.BitsPerChannel > 0
                         ? std::to_string(info.BitsPerChannel) + " bits per channel"
                         : std::string("unknown"));
    row("Transparency", info.HasAlpha ? "has an alpha channel" : "none");
    row("Profile", info.ColorProfile ? *info.ColorProfile : "none (treated as sRGB)");
    if (info.Orientation != 1)
        row("Orientation", "EXIF " + std::to_string(info.Orientation) + " (already applied)");

    const std::shared_ptr<const std::string> wanted = Inspection->MetadataPath.load();
    const std::shared_ptr<const ImageMetadata> metadata =
        Window.CurrentPath && wanted && *wanted == *Window.CurrentPath ? Inspection->Metadata.load()
                                                                       : nullptr;
    if (metadata) {
        if (!metadata->Camera.empty()) {
            lines.push_back({"Camera", std::nullopt});
            for (const MetadataRow& r : metadata->Camera)
                row(r.first, r.second);
        }
        if (!metadata->Text.empty()) {
            lines.push_back({"Text stored in the file", std::nullopt});
            for (const MetadataRow& r : metadata->Text)
                row(r.first, r.second);
        }
    }
    return lines;
}

const ViewerInspection::InfoRowsCache& ViewerInspection::ShownInfoRows() {
    InfoRowsCache& c = InfoRows;
    std::shared_ptr<const std::string> wanted = Inspection->MetadataPath.load();
    std::shared_ptr<const ImageMetadata> metadata = Inspection->Metadata.load();
    const int64_t now = IAppHost::TickCount();
    const bool samePicture = Window.CurrentImage && !c.Picture.owner_before(Window.CurrentImage) &&
                             !Window.CurrentImage.owner_before(c.Picture);
    if (c.Valid && samePicture && c.Path == Window.CurrentPath && c.MetadataPath == wanted &&
        c.Metadata == metadata && now - c.MadeAt >= 0 && now - c.MadeAt < kInfoRefreshMs)
        return c;
    c.Lines = InfoLines();
    c.Picture = Window.CurrentImage;
    c.Path = Window.CurrentPath;
    c.MetadataPath = std::move(wanted);
    c.Metadata = std::move(metadata);
    c.MadeAt = now;
    uint64_t key = DrawReplay::kSeed;
    for (const InfoLine& line : c.Lines) {
        key = DrawReplay::Mix(key, line.Label.data(), line.Label.size());
        key = DrawReplay::Mix(key, line.Value ? 1 : 0);
        if (line.Value) key = DrawReplay::Mix(key, line.Value->data(), line.Value->size());
    }
    c.Key = key;
    c.Valid = true;
    return c;
}

// [SECTION] Panel

void ViewerInspection::InfoRow(const std::string& label, const std::string& value) {
    const float s = UiKit::Scale();
    const float start = ImGui::GetCursorPosX();
    // TextUnformatted everywhere: a "%" in a file's text is a character, not a format.
    ImGui::PushStyleColor(ImGuiCol_Text, Palette::TextDim);
    ImGui::TextUnformatted(label.c_str(), label.c_str() + label.size());
    ImGui::PopStyleColor();
    ImGui::SameLine(start + 124 * s);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(value.c_str(), value.c_str() + value.size());
    ImGui::PopTextWrapPos();
}

void ViewerInspection::DrawInfo() {
    if (!InfoShown || !Window.CurrentImage) return;
    const float s = UiKit::Scale();
    const float cw = float(Window.ClientWidth), ch = float(Window.ClientHeight);
    const float w = std::max(1.0f, std::min(380 * s, cw - 16 * s));
    const float available = ch - Window.BarHeight() -
                            (Window.Look->ProbeHeight() + Window.Files->StripHeight()) - 16 * s;
    const float d = HistogramShown ? 130 * s : 0.0f;
    const float limit = std::max(120 * s, std::max(120 * s, available) - d);
    ImGui::SetNextWindowPos(ImVec2(cw - w - 8 * s, Window.BarHeight() + 8 * s));
    ImGui::SetNextWindowSizeConstraints(ImVec2(w, 0), ImVec2(w, limit));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10 * s, 8 * s));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    ImGui::Begin("##info", nullptr, flags);
    const InfoRowsCache& rows = ShownInfoRows();
    const std::vector<InfoLine>& lines = rows.Lines;
    // Everything the panel's geometry depends on: its rows, place, size (the clip of the cut-off
    // rows) and the font.
    uint64_t key = rows.Key;
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    for (const float v : {pos.x, pos.y, size.x, size.y, w, limit, s, ImGui::GetFontSize()})
        key = DrawReplay::Mix(key, v);
    key = DrawReplay::Mix(key, ImGui::GetFont());
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (!InfoReplay) InfoReplay = std::make_shared<DrawReplay>();
    if (InfoReplay->Replay(list, key)) {
        // The same layout size keeps the auto-sized panel as it was.
        ImGui::Dummy(InfoReplay->Size());
        Bevel::Window(Relief::SoftRaised);
        ImGui::End();
        ImGui::PopStyleVar();
        return;
    }
    const float startY = ImGui::GetCursorPosY();
    InfoReplay->BeginCapture(list);
    bool first = true;
    for (const InfoLine& line : lines) {
        if (!line.Value) {
            if (!first) ImGui::Dummy(ImVec2(0, 6 * s));
            ImGui::PushStyleColor(ImGuiCol_Text, Palette::Sand);
            ImGui::TextUnformatted(line.Label.c_str(), line.Label.c_str() + line.Label.size());
            ImGui::PopStyleColor();
        } else {
            InfoRow(line.Label, *line.Value);
        }
        first = false;
    }
    const float used = ImGui::GetCursorPosY() - startY - ImGui::GetStyle().ItemSpacing.y;
    InfoReplay->EndCapture(list, key, ImVec2(1.0f, std::max(0.0f, used)));
    Bevel::Window(Relief::SoftRaised);
    ImGui::End();
    ImGui::PopStyleVar();
}

}  // namespace lumora
