// The export panel: its rules, keys and the options and run views.
//
// Sections: Rules (list positions, clamps, hints, display orders), Interface (Open, OnKey, the
// window), Options view (format rows, size rows, batch rows), Run view (progress and result).
#include "panels/ExportPanel.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <utility>

#include "codec/NativeJpeg.h"
#include "export/ExportFormats.h"
#include "panels/PanelControls.h"
#include "panels/PanelWindow.h"
#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"

namespace lumora {

namespace {

constexpr int32_t kEscape = 0x1B;
constexpr float kLabelColumn = 120;

constexpr std::array<ExportFormat, 8> kFormats{
    ExportFormat::Png,  ExportFormat::Jpeg, ExportFormat::Webp, ExportFormat::WebpLossless,
    ExportFormat::Tiff, ExportFormat::Bmp,  ExportFormat::Tga,  ExportFormat::Dds};

constexpr std::array<DdsFormat, 5> kDdsFormats{DdsFormat::BC7, DdsFormat::BC3, DdsFormat::BC1,
                                               DdsFormat::BC5, DdsFormat::Rgba8};
const std::array<std::string, 5> kDdsLabels{"BC7 (best quality)", "BC3 (alpha)", "BC1 (no alpha)",
                                            "BC5 (normal maps)", "Uncompressed RGBA8"};
const std::array<std::string, 5> kSizeModes{"Keep size", "Percent", "Long side", "Fit a box",
                                            "Power of two"};
const std::array<std::string, 3> kRoundings{"Nearest", "Down", "Up"};
const std::array<std::string, 2> kChroma{"Full (4:4:4)", "Smaller (4:2:0)"};
const std::array<std::string, 3> kExisting{"Keep both", "Skip", "Replace"};
constexpr std::array<ExistingFilePolicy, 3> kExistingPolicies{
    ExistingFilePolicy::KeepBoth, ExistingFilePolicy::Skip, ExistingFilePolicy::Replace};
const std::array<std::string, 8> kNoDetails{};

const std::array<std::string, 8>& FormatNames() {
    static const std::array<std::string, 8> names = [] {
        std::array<std::string, 8> n;
        for (size_t i = 0; i < kFormats.size(); ++i)
            n[i] = ExportFormats::Name(kFormats[i]);
        return n;
    }();
    return names;
}

// The control column, 120 s. A row whose label the interface face draws wider than that (the
// monospaced face does "If a file exists") puts its control just after the label instead, so
// the label never runs under it; the other rows keep the column, where the size modes fit.
float LabelColumn() {
    return kLabelColumn * UiKit::Scale();
}

void Row(const char* label) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float after = style.WindowPadding.x + ImGui::CalcTextSize(label).x + style.ItemSpacing.x;
    panel::RowLabel(label, std::max(LabelColumn(), after));
}

void Disabled(std::string_view text) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ui::ColourScope colour(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
}

}  // namespace

// [SECTION] Rules

int32_t ExportPanel::FormatIndex(ExportFormat format) {
    const auto it = std::find(kFormats.begin(), kFormats.end(), format);
    return it == kFormats.end() ? 0 : static_cast<int32_t>(it - kFormats.begin());
}

ExportFormat ExportPanel::FormatAt(int32_t index) {
    return kFormats[static_cast<size_t>(std::clamp(index, 0, 7))];
}

int32_t ExportPanel::DdsIndex(DdsFormat format) {
    const auto it = std::find(kDdsFormats.begin(), kDdsFormats.end(), format);
    return it == kDdsFormats.end() ? 0 : static_cast<int32_t>(it - kDdsFormats.begin());
}

DdsFormat ExportPanel::DdsAt(int32_t index) {
    return kDdsFormats[static_cast<size_t>(std::clamp(index, 0, 4))];
}

const char* ExportPanel::DdsHint(int32_t quality) {
    if (quality < 60) return "quick";
    if (quality < 90) return "slow";
    return "very slow";
}

int32_t ExportPanel::ChromaIndex(JpegSubsampling subsampling) {
    return subsampling == JpegSubsampling::S444 ? 0 : 1;
}

JpegSubsampling ExportPanel::ChromaAt(int32_t index) {
    return index == 0 ? JpegSubsampling::S444 : JpegSubsampling::S420;
}

int32_t ExportPanel::ClampPercent(int32_t percent) {
    return std::clamp(percent, 1, 1000);
}

int32_t ExportPanel::ClampSide(int32_t side) {
    return std::clamp(side, 1, kMaxSide);
}

int32_t ExportPanel::ExistingIndex(ExistingFilePolicy policy) {
    const auto it = std::find(kExistingPolicies.begin(), kExistingPolicies.end(), policy);
    return it == kExistingPolicies.end() ? 0 : static_cast<int32_t>(it - kExistingPolicies.begin());
}

ExistingFilePolicy ExportPanel::ExistingAt(int32_t index) {
    return kExistingPolicies[static_cast<size_t>(std::clamp(index, 0, 2))];
}

std::string ExportPanel::RunLabel(bool batch, int32_t count) {
    if (!batch) return "Save as...";
    return "Convert " + std::to_string(count) + " pictures";
}

bool ExportPanel::ShowsQuality(ExportFormat format) {
    return ExportFormats::UsesQuality(format) && format != ExportFormat::Dds;
}

bool ExportPanel::ShowsJpegRows(ExportFormat format) {
    return format == ExportFormat::Jpeg;
}

bool ExportPanel::ShowsDdsRows(ExportFormat format) {
    return format == ExportFormat::Dds;
}

// [SECTION] Interface

void ExportPanel::Open(std::string title, bool batch, int32_t count) {
    Title = std::move(title);
    Batch = batch;
    PictureCount = count;
    IsOpen = true;
    Running = false;
    Stopping = false;
    Estimate.clear();
    Progress.clear();
    Message.clear();
}

bool ExportPanel::OnKey(int32_t virtualKey) {
    if (!IsOpen || virtualKey != kEscape) return false;
    // A running batch is stopped, not hidden: closing would leave it working unseen.
    if (Running) {
        Stop();
    } else {
        Raise(OnClose);
    }
    return true;
}

void ExportPanel::Stop() {
    if (!Running || Stopping) return;
    Stopping = true;
    Progress = "Stopping...";
    Raise(OnStop);
}

void ExportPanel::Raise(const std::function<void()>& callback) const {
    if (callback) callback();
}

void ExportPanel::Change(const ExportOptions& next) {
    if (next == Options) return;
    Options = next;
    Raise(OnChanged);
}

void ExportPanel::Draw() {
    if (!IsOpen) return;
    const float s = UiKit::Scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float width = PanelSide(std::min(580 * s, display.x - 24 * s));

    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, 60 * s), ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
    // End and the padding pop run on every path, also when a callback throws.
    PanelWindow window("##export", kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize,
                       ImVec2(12 * s, 10 * s));
    if (!window.Visible()) return;

    {
        ui::FaceScope face(UiFonts::Current().Strong);
        ImGui::TextUnformatted(Title.c_str());
    }
    UiKit::Separator();
    if (!Running && Message.empty()) {
        DrawOptions();
    } else {
        DrawRun();
    }
    Bevel::Window(Relief::Raised);
}

// [SECTION] Options view

void ExportPanel::DrawOptions() {
    const float s = UiKit::Scale();

    Row("Format");
    const int32_t format = FormatIndex(Options.Format);
    const int32_t chosenFormat =
        UiKit::Choice("export.format", "", FormatNames(), format, kNoDetails, "export.format");
    if (chosenFormat != format) {
        ExportOptions next = Options;
        next.Format = FormatAt(chosenFormat);
        Change(next);
    }

    if (ShowsQuality(Options.Format)) {
        Row("Quality");
        ImGui::SetNextItemWidth(220 * s);
        int quality = Options.Quality;
        if (ImGui::SliderInt("##quality", &quality, 1, 100, "%d", ImGuiSliderFlags_AlwaysClamp)) {
            ExportOptions next = Options;
            next.Quality = quality;
            Change(next);
        }
        UiKit::Record("export.quality");
    }

    if (ShowsJpegRows(Options.Format)) {
        Row("Chroma");
        const int32_t chroma = ChromaIndex(Options.Subsampling);
        const int32_t chosen =
            UiKit::Segmented("chroma", kChroma, chroma, std::nullopt, true, "export.chroma");
        if (chosen != chroma) {
            ExportOptions next = Options;
            next.Subsampling = ChromaAt(chosen);
            Change(next);
        }
    }

    if (ShowsDdsRows(Options.Format)) {
        Row("Compression");
        const int32_t dds = DdsIndex(Options.Dds);
        const int32_t chosen =
            UiKit::Choice("export.dds", "", kDdsLabels, dds, kNoDetails, "export.dds");
        if (chosen != dds) {
            ExportOptions next = Options;
            next.Dds = DdsAt(chosen);
            Change(next);
        }
        Row("Quality");
        ImGui::SetNextItemWidth(220 * s);
        int quality = Options.Quality;
        if (ImGui::SliderInt("##ddsquality", &quality, 1, 100, "%d",
                             ImGuiSliderFlags_AlwaysClamp)) {
            ExportOptions next = Options;
            next.Quality = quality;
            Change(next);
        }
        UiKit::Record("export.ddsquality");
        Disabled(DdsHint(Options.Quality));
        ImGui::SetCursorPosX(LabelColumn());
        bool mips = Options.DdsMips;
        if (panel::SunkenCheckbox("export", "Build mip levels", &mips)) {
            ExportOptions next = Options;
            next.DdsMips = mips;
            Change(next);
        }
    }

    DrawSize();

    if (ShowsJpegRows(Options.Format)) {
        bool keep = Options.KeepMetadata;
        if (panel::SunkenCheckbox("export", "Keep camera details (EXIF)", &keep)) {
            ExportOptions next = Options;
            next.KeepMetadata = keep;
            Change(next);
        }
    }

    if (Batch) DrawBatch();

    UiKit::Separator();
    panel::Wrapped(Estimate.empty() ? std::string_view("Working out the result...")
                                    : std::string_view(Estimate));
    if (!Batch) {
        if (panel::SunkenCheckbox("export",
                                  "Show the result in the picture (left: original, right: result)",
                                  &ShowResult)) {
            Raise(OnChanged);
        }
    }

    ImGui::Dummy(ImVec2(0, 4 * s));
    const std::string run = RunLabel(Batch, PictureCount);
    if (panel::Button("export", run.c_str())) Raise(OnRun);
    ImGui::SameLine();
    if (panel::Button("export", "Cancel")) Raise(OnClose);
}

void ExportPanel::DrawSize() {
    const float s = UiKit::Scale();
    Row("Size");
    const auto mode = static_cast<int32_t>(Options.Resize);
    const int32_t chosen =
        UiKit::Segmented("resize", kSizeModes, mode, std::nullopt, true, "export.resize");
    if (chosen != mode) {
        ExportOptions next = Options;
        next.Resize = static_cast<ResizeMode>(chosen);
        Change(next);
    }

    ExportOptions next = Options;
    switch (Options.Resize) {
        case ResizeMode::Percent: {
            ImGui::SetCursorPosX(LabelColumn());
            int32_t percent = Options.Percent;
            if (panel::IntField("export", "##percent", &percent, 90 * s))
                next.Percent = ClampPercent(percent);
            Disabled("percent of the original");
            break;
        }
        case ResizeMode::LongSide: {
            ImGui::SetCursorPosX(LabelColumn());
            int32_t side = Options.LongSide;
            if (panel::IntField("export", "##long", &side, 90 * s)) next.LongSide = ClampSide(side);
            Disabled("pixels on the longer side");
            break;
        }
        case ResizeMode::FitBox: {
            ImGui::SetCursorPosX(LabelColumn());
            int32_t w = Options.BoxWidth;
            int32_t h = Options.BoxHeight;
            bool edited = panel::IntField("export", "##boxw", &w, 80 * s);
            ImGui::SameLine();
            ImGui::TextUnformatted("x");
            ImGui::SameLine();
            edited |= panel::IntField("export", "##boxh", &h, 80 * s);
            if (edited) {
                next.BoxWidth = ClampSide(w);
                next.BoxHeight = ClampSide(h);
            }
            break;
        }
        case ResizeMode::PowerOfTwo: {
            ImGui::SetCursorPosX(LabelColumn());
            const auto rounding = static_cast<int32_t>(Options.PowerOfTwo);
            const int32_t r =
                UiKit::Segmented("pow2", kRoundings, rounding, std::nullopt, true, "export.pow2");
            if (r != rounding) next.PowerOfTwo = static_cast<PowerOfTwoRounding>(r);
            break;
        }
        default:
            break;
    }
    if (Options.Resize == ResizeMode::LongSide || Options.Resize == ResizeMode::FitBox) {
        ImGui::SetCursorPosX(LabelColumn());
        bool enlarge = Options.AllowEnlarge;
        if (panel::SunkenCheckbox("export", "Also enlarge small pictures", &enlarge))
            next.AllowEnlarge = enlarge;
    }
    Change(next);
}

void ExportPanel::DrawBatch() {
    const float s = UiKit::Scale();
    Row("Save in");
    const std::string folder =
        OutputFolder ? *OutputFolder : "a folder named converted next to the originals";
    // The folder's end says most: a long path loses its start. The buttons go below it, at the
    // column: beside it they would squeeze even the default text at 580 s.
    const float room = std::max(30 * s, ImGui::GetContentRegionAvail().x);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(UiKit::FitStart(folder, room).c_str());
    ImGui::SetCursorPosX(LabelColumn());
    if (panel::SmallButton("export", "Choose...")) Raise(OnChooseFolder);
    if (OutputFolder) {
        ImGui::SameLine();
        if (panel::SmallButton("export", "Reset")) {
            OutputFolder.reset();
            Raise(OnChanged);
        }
    }

    Row("If a file exists");
    const int32_t shown = ExistingIndex(Existing);
    const int32_t chosen =
        UiKit::Segmented("existing", kExisting, shown, std::nullopt, true, "export.existing");
    if (chosen != shown) {
        Existing = ExistingAt(chosen);
        Raise(OnChanged);
    }
}

// [SECTION] Run view

void ExportPanel::DrawRun() {
    const float s = UiKit::Scale();
    if (Running) {
        panel::Wrapped(Progress);
        ImGui::Dummy(ImVec2(0, 6 * s));
        ui::DisabledScope asked(Stopping);
        if (panel::Button("export", "Stop")) Stop();
    } else {
        panel::Wrapped(Message);
        ImGui::Dummy(ImVec2(0, 6 * s));
        if (panel::Button("export", "Close")) Raise(OnClose);
    }
}

}  // namespace lumora
