// The thumbnail grid of a viewer window: the pictures of one folder as a scrolling grid of
// captioned cells. The user picks cells with clicks, Ctrl and Shift clicks and a rubber band;
// a double click reports its cell to the window. Each draw tells the thumbnail store which
// thumbnails the grid needs (the visible rows and one row beyond each edge, in row order) and
// draws what the store's cache already holds through the window's texture callback. The grid
// knows nothing of files beyond the paths it is given.
//
// Only visible rows are drawn and hit tests are arithmetic on the last layout, so a frame costs
// the same for 200 pictures as for 100,000. UI thread only; Draw needs the window's Dear ImGui
// frame, the rest needs no context.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "browse/ThumbnailStore.h"
#include "panels/GridSelection.h"

namespace lumora {

// Where the grid was drawn in the last frame, in screen pixels.
struct GridLayout {
    bool Valid = false;
    ImVec2 ClipMin;  // the grid window's rectangle
    ImVec2 ClipMax;
    ImVec2 Origin;  // the content's top-left, scroll included
    ImVec2 Pitch;   // distance between cell origins
    ImVec2 Cell;    // a cell with its caption
    int32_t Columns = 0;
    int32_t Count = 0;
};

class GridView {
public:
    // A texture for a cached thumbnail (the window keeps them in its ThumbnailTextures); a null
    // id draws the cell's label instead.
    using TextureOf =
        std::function<ImTextureID(const std::string& path, const DecodedImagePtr& thumbnail)>;

    // The grid's Dear ImGui window: what is drawn over the grid is ordered against it.
    static constexpr const char* kWindowName = "##grid";
    static constexpr float MinCellSize = 80;
    static constexpr float MaxCellSize = 380;

    GridSelection& Selection() { return selection_; }
    const GridSelection& Selection() const { return selection_; }
    // The unscaled thumbnail side, 168 at first.
    float CellSize() const { return cellSize_; }
    void SetCellSize(float size);
    // Whole rows that fitted the grid's height in the last frame (the page keys move by them).
    int32_t VisibleRows() const { return visibleRows_; }
    // Scrolls the cursor's cell into view at the next draw that has a cursor.
    void RequestScrollToFocus() { scrollToFocus_ = true; }
    bool ScrollToFocusPending() const { return scrollToFocus_; }
    bool Banding() const { return banding_; }
    const GridLayout& LastLayout() const { return lastLayout_; }
    // The wish list the last draw handed to the store.
    const ThumbnailStore::WishList& LastWish() const { return lastWish_; }

    // Cell size times 1.12^steps, held within 80 .. 380.
    void Zoom(float steps);

    // Draws the grid of `files` into origin .. origin + size. `owner` is the window the wishes
    // are made for; `currentPath` the picture the window shows (marked; compared exactly, since
    // Linux names that differ only in case are different files). `open` receives the index of a
    // double-clicked cell, else -1.
    void Draw(ImVec2 origin, ImVec2 size, const std::vector<std::string>& files,
              ThumbnailStore& store, const void* owner, const TextureOf& textureOf,
              std::string_view currentPath, int32_t& open);

    // One cell at cellOrigin: thumbnail side c, caption height t.
    void DrawCell(ImDrawList* drawList, ImVec2 cellOrigin, float c, float t,
                  const std::string& path, int32_t index, ThumbnailStore& store,
                  const TextureOf& textureOf, bool current, bool hovered);

    // The cell under a screen point in the last layout, -1 outside the grid window or in a gap.
    int32_t CellAt(ImVec2 point) const;
    // The cell under `point` for a layout: -1 for a layout without cells, left of or above the
    // origin, right of the last column, in a gap or past the last cell. 64-bit and saturating,
    // so a point far away is -1, never an overflowed index.
    static int32_t CellIndexAt(ImVec2 point, ImVec2 origin, ImVec2 pitch, ImVec2 cell,
                               int32_t columns, int32_t count);

    // The label of a cell without a thumbnail: "cannot open" for a failed picture, else its
    // extension without leading dots, upper-cased ("PNG"); empty for a name without one.
    static std::string CellLabel(std::string_view path, bool failed);

private:
    void HandleMouse(ImVec2 o, float w, float g, float px, float py, int32_t columns, int32_t count,
                     int32_t& open);

    GridSelection selection_;
    float cellSize_ = 168;
    int32_t visibleRows_ = 3;
    bool scrollToFocus_ = false;
    bool banding_ = false;
    bool bandAdditive_ = false;
    ImVec2 bandStart_;  // content coordinates: the band stays on its cells while the grid scrolls
    CellSet bandBase_;
    GridLayout lastLayout_;
    ThumbnailStore::WishList lastWish_;
};

}  // namespace lumora
