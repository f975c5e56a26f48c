// The viewer window's inspection panels (ViewerHistogram.cpp, ViewerInfo.cpp,
// ViewerCompare.cpp): the histogram, the info panel with the picture's metadata, and compare,
// which draws a pinned picture (or the save-as preview) beside the shown one, split at a
// divider the mouse drags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/DecodedImage.h"
#include "metadata/MetadataReaders.h"
#include "pixels/Histogram.h"

namespace lumora {

class DrawReplay;
class GpuImage;
class ViewerWindow;

class ViewerInspection {
public:
    explicit ViewerInspection(ViewerWindow& window);
    ~ViewerInspection();
    ViewerInspection(const ViewerInspection&) = delete;
    ViewerInspection& operator=(const ViewerInspection&) = delete;

    ViewerWindow& Window;

    bool HistogramShown = false;
    bool InfoShown = false;
    // The two background jobs touch only these slots (and post Analysis to the handle), so a
    // job that outlives its window writes into memory it shares, not into a freed window.
    struct InspectionSlots {
        std::atomic<DecodedImagePtr> HistogramSource;
        std::atomic<std::shared_ptr<const Histogram>> HistogramResult;
        std::atomic<std::shared_ptr<const std::string>> MetadataPath;
        std::atomic<std::shared_ptr<const ImageMetadata>> Metadata;
    };
    std::shared_ptr<InspectionSlots> Inspection = std::make_shared<InspectionSlots>();
    int32_t HistogramJobs = 0;  // started, for the once-per-picture rule
    int32_t MetadataJobs = 0;
    void ToggleHistogram();
    void ToggleInfo();
    void StartHistogram();
    void StartMetadata();
    void DrawHistogram();
    // The bars' heights (fractions of full height, four passes of 256) of the result drawn last,
    // worked out once per result instead of once per frame.
    std::shared_ptr<const Histogram> BarsFor;
    std::vector<float> Bars;
    // The histogram's and the info panel's geometry, replayed while their inputs stay
    // (made on first use; shared_ptr so this header needs no Dear ImGui).
    std::shared_ptr<DrawReplay> HistogramReplay;
    std::shared_ptr<DrawReplay> InfoReplay;
    void DrawInfo();
    // One row of the info panel; both texts drawn literally.
    static void InfoRow(const std::string& label, const std::string& value);
    // The info panel's rows before the metadata, as (label, value); a heading has no value.
    struct InfoLine {
        std::string Label;
        std::optional<std::string> Value;  // none: a heading
    };
    std::vector<InfoLine> InfoLines() const;
    // The rows the panel draws, made by InfoLines and kept with what they were made from and
    // the key of their text: made again when the picture, the path or the metadata change, and
    // otherwise at most once every kInfoRefreshMs so that the file's size and date follow the
    // disk without a stat and a round of formatting every frame.
    static constexpr int64_t kInfoRefreshMs = 1000;
    struct InfoRowsCache {
        bool Valid = false;
        // Weak: the rows must not keep a picture alive after it was left (it may be large);
        // an expired one still never compares equal to another.
        std::weak_ptr<const DecodedImage> Picture;
        std::optional<std::string> Path;
        std::shared_ptr<const std::string> MetadataPath;
        std::shared_ptr<const ImageMetadata> Metadata;
        int64_t MadeAt = 0;  // IAppHost::TickCount
        std::vector<InfoLine> Lines;
        uint64_t Key = 0;
    };
    InfoRowsCache InfoRows;
    const InfoRowsCache& ShownInfoRows();
    // A file size for people: "n bytes", then whole KB, then MB with one decimal.
    static std::string Bytes(int64_t n);

    void TogglePin();
    void Unpin();
    // True when a press grabs the divider (called before panning starts).
    bool TryGrabSplit();
    // Compare is drawn: a pinned picture, or the save-as preview.
    bool CompareShown() const;
    void DrawCompare();

    // Compare and save-as preview pictures (drawn as a pair split at Split).
    DecodedImagePtr PinnedImage;
    std::unique_ptr<GpuImage> PinnedTexture;
    std::unique_ptr<GpuImage> PreviewTexture;
    bool PreviewActive = false;
    float Split = 0.5f;
    bool DraggingSplit = false;
};

}  // namespace lumora
