// Index: [SECTION] Layout rules, [SECTION] Draw, [SECTION] Mouse, [SECTION] Cell.
#include "panels/GridView.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/Bevel.h"
#include "ui/Palette.h"
#include "ui/Scopes.h"
#include "ui/UiFonts.h"
#include "ui/UiKit.h"
#include "ui/UiMath.h"

namespace lumora {

using ui::Rnd;

namespace {

const ImVec4 kSelected = Palette::Rgb(35, 64, 95);

// Pops the padding and ends the window on every path: Dear ImGui aborts on an unbalanced stack,
// and a texture callback may throw.
class GridWindow {
public:
    GridWindow(ImVec2 origin, ImVec2 size, float gap) {
        ImGui::SetNextWindowPos(origin, ImGuiCond_Always);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(gap, gap));
        ImGui::Begin(GridView::kWindowName, nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
    }
    ~GridWindow() {
        ImGui::End();
        ImGui::PopStyleVar();
    }
    GridWindow(const GridWindow&) = delete;
    GridWindow& operator=(const GridWindow&) = delete;
};

std::string_view FileName(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// [SECTION] Layout rules

void GridView::SetCellSize(float size) {
    cellSize_ = std::isfinite(size) ? std::clamp(size, MinCellSize, MaxCellSize) : 168.0f;
}

void GridView::Zoom(float steps) {
    if (!std::isfinite(steps)) return;
    SetCellSize(static_cast<float>(cellSize_ * std::pow(1.12, static_cast<double>(steps))));
}

int32_t GridView::CellAt(ImVec2 point) const {
    const GridLayout& l = lastLayout_;
    if (!l.Valid) return -1;
    if (!(point.x >= l.ClipMin.x && point.y >= l.ClipMin.y && point.x < l.ClipMax.x &&
          point.y < l.ClipMax.y))
        return -1;
    return CellIndexAt(point, l.Origin, l.Pitch, l.Cell, l.Columns, l.Count);
}

int32_t GridView::CellIndexAt(ImVec2 point, ImVec2 origin, ImVec2 pitch, ImVec2 cell,
                              int32_t columns, int32_t count) {
    if (columns <= 0 || count <= 0 || !(pitch.x > 0) || !(pitch.y > 0)) return -1;
    const double dx = static_cast<double>(point.x) - origin.x;
    const double dy = static_cast<double>(point.y) - origin.y;
    if (!(dx >= 0) || !(dy >= 0)) return -1;
    const int64_t col = FloorSat(dx / pitch.x);
    const int64_t row = FloorSat(dy / pitch.y);
    if (col >= columns) return -1;
    if (dx - static_cast<double>(col) * pitch.x >= cell.x ||
        dy - static_cast<double>(row) * pitch.y >= cell.y)
        return -1;  // in the gap after a cell
    const int64_t index = row * columns + col;
    return index >= count ? -1 : static_cast<int32_t>(index);
}

std::string GridView::CellLabel(std::string_view path, bool failed) {
    if (failed) return "cannot open";
    const std::string_view name = FileName(path);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view extension = name.substr(dot);
    while (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    // Upper-cased code point by code point with ICU's simple mapping, which does not depend on
    // the user's language; bytes that are not UTF-8 show as the replacement character.
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(extension.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(extension.size(), INT32_MAX));
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;
        c = u_toupper(c);
        char buffer[U8_MAX_LENGTH];
        int32_t n = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, U8_MAX_LENGTH, c, error);
        if (!error) out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// [SECTION] Draw

void GridView::Draw(ImVec2 origin, ImVec2 size, const std::vector<std::string>& files,
                    ThumbnailStore& store, const void* owner, const TextureOf& textureOf,
                    std::string_view currentPath, int32_t& open) {
    open = -1;
    const int32_t count = static_cast<int32_t>(std::min<size_t>(files.size(), INT32_MAX));
    selection_.SetCount(count);

    const float s = UiKit::Scale();
    ui::FaceScope face(UiFonts::Current().Sans);
    const float lineHeight = ImGui::GetTextLineHeight();
    const float c = Rnd(cellSize_ * s);
    const float g = Rnd(8 * s);
    const float t = Rnd(lineHeight + 6 * s);
    const float px = c + g;
    const float ch = c + t;
    const float py = ch + g;

    GridWindow window(origin, size, g);
    const float w = size.x - 2 * g - ImGui::GetStyle().ScrollbarSize;
    const int32_t columns =
        static_cast<int32_t>(std::clamp<int64_t>(FloorSat((w + g) / px), 1, INT32_MAX));
    selection_.SetColumns(columns);
    const int64_t rows = (static_cast<int64_t>(count) + columns - 1) / columns;

    const ImVec2 o = ImGui::GetCursorScreenPos();
    lastLayout_ = GridLayout{true,    origin,         ImVec2(origin.x + size.x, origin.y + size.y),
                             o,       ImVec2(px, py), ImVec2(c, ch),
                             columns, count};

    // Cells are placed by this frame's scroll; a scroll asked for here shows from the next frame.
    const float scrollY = ImGui::GetScrollY();
    if (scrollToFocus_ && selection_.Focus() >= 0) {
        const float top = static_cast<float>(selection_.Focus() / columns) * py;
        const float bottom = top + py;
        const float view = size.y - 2 * g;
        if (scrollY > top)
            ImGui::SetScrollY(top);
        else if (bottom > scrollY + view)
            ImGui::SetScrollY(bottom - view);
        scrollToFocus_ = false;
    }

    ImGui::Dummy(ImVec2(std::max(w, 1.0f), std::max(1.0f, static_cast<float>(rows) * py)));

    const int64_t first = std::max<int64_t>(0, FloorSat(scrollY / py));
    const int64_t last = std::min<int64_t>(rows - 1, FloorSat((size.y + scrollY) / py));
    visibleRows_ = static_cast<int32_t>(std::max<int64_t>(1, FloorSat(size.y / py)));

    const bool windowHovered = ImGui::IsWindowHovered();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    auto wish = std::make_shared<std::vector<std::string>>();
    const int64_t wishFirst = std::max<int64_t>(0, first - 1);
    const int64_t wishLast = std::min<int64_t>(rows - 1, last + 1);
    if (wishLast >= wishFirst)
        wish->reserve(static_cast<size_t>((wishLast - wishFirst + 1) * columns));
    for (int64_t row = wishFirst; row <= wishLast; ++row) {
        for (int64_t column = 0; column < columns; ++column) {
            const int64_t index = row * columns + column;
            if (index >= count) break;
            const std::string& path = files[static_cast<size_t>(index)];
            wish->push_back(path);
            if (row < first || row > last) continue;
            const ImVec2 cellOrigin(o.x + static_cast<float>(column) * px,
                                    o.y + static_cast<float>(row) * py);
            const bool hovered = windowHovered && mouse.x >= cellOrigin.x &&
                                 mouse.y >= cellOrigin.y && mouse.x < cellOrigin.x + c &&
                                 mouse.y < cellOrigin.y + ch;
            DrawCell(drawList, cellOrigin, c, t, path, static_cast<int32_t>(index), store,
                     textureOf, path == currentPath, hovered);
        }
    }
    // A new list every draw, never changed once handed over: the store reads it again whenever
    // any window asks.
    lastWish_ = std::move(wish);
    store.Want(owner, lastWish_);

    HandleMouse(o, w, g, px, py, columns, count, open);

    if (count == 0) ImGui::TextDisabled("%s", "No pictures in this folder.");
    Bevel::Window(Relief::Raised);
}

// [SECTION] Mouse

void GridView::HandleMouse(ImVec2 o, float w, float g, float px, float py, int32_t columns,
                           int32_t count, int32_t& open) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;
    if (ImGui::IsWindowHovered()) {
        const int32_t cell = CellAt(mouse);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            if (cell >= 0) {
                selection_.Click(cell, io.KeyCtrl, io.KeyShift);
            } else if (mouse.x > o.x - g && mouse.x < o.x + w) {
                banding_ = true;
                bandAdditive_ = io.KeyCtrl;
                bandStart_ = ImVec2(mouse.x - o.x, mouse.y - o.y);
                bandBase_ = selection_.Selected();
                if (!io.KeyCtrl) selection_.SetBand(std::vector<int32_t>{}, false, nullptr);
            }
        }
        if (cell >= 0 && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) open = cell;
    }
    if (!banding_) return;
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        banding_ = false;
        return;
    }
    const ImVec2 at(mouse.x - o.x, mouse.y - o.y);
    selection_.SetBand(
        GridSelection::CellsInRect(bandStart_.x, bandStart_.y, at.x, at.y, px, py, columns, count),
        bandAdditive_, &bandBase_);
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImVec2 a(o.x + bandStart_.x, o.y + bandStart_.y);
    const ImVec2 lo(std::min(a.x, mouse.x), std::min(a.y, mouse.y));
    const ImVec2 hi(std::max(a.x, mouse.x), std::max(a.y, mouse.y));
    fg->AddRectFilled(lo, hi, Palette::Packed(Palette::Blue, 0.16f));
    fg->AddRect(lo, hi, Palette::Packed(Palette::Blue, 0.80f), 0, 0, 1.0f);
}

// [SECTION] Cell

void GridView::DrawCell(ImDrawList* drawList, ImVec2 cellOrigin, float c, float t,
                        const std::string& path, int32_t index, ThumbnailStore& store,
                        const TextureOf& textureOf, bool current, bool hovered) {
    const float s = UiKit::Scale();
    const bool selected = selection_.Selected().Contains(index);
    const ImVec2 cellMax(cellOrigin.x + c, cellOrigin.y + c + t);
    const ImVec4& back = selected ? kSelected : hovered ? Palette::FaceIdle : Palette::Well;
    drawList->AddRectFilled(cellOrigin, cellMax, Palette::Packed(back));

    bool drawn = false;
    DecodedImagePtr thumbnail;
    if (store.Cache().TryGet(path, thumbnail) && thumbnail && thumbnail->Width() > 0 &&
        thumbnail->Height() > 0) {
        const ImTextureID texture = textureOf ? textureOf(path, thumbnail) : ImTextureID{};
        if (texture) {
            const float box = c - 2 * Rnd(6 * s);
            const float scale = std::min({box / static_cast<float>(thumbnail->Width()),
                                          box / static_cast<float>(thumbnail->Height()), 2.0f});
            const ImVec2 size(Rnd(static_cast<float>(thumbnail->Width()) * scale),
                              Rnd(static_cast<float>(thumbnail->Height()) * scale));
            const ImVec2 at(cellOrigin.x + Rnd((c - size.x) * 0.5f),
                            cellOrigin.y + Rnd((c - size.y) * 0.5f));
            drawList->AddImage(texture, at, ImVec2(at.x + size.x, at.y + size.y));
            drawn = true;
        }
    }
    if (!drawn) {
        const bool failed = store.Failed(path);
        const std::string label = CellLabel(path, failed);
        if (!label.empty()) {
            const ImVec2 size = ImGui::CalcTextSize(label.c_str());
            const ImVec2 at(cellOrigin.x + Rnd((c - size.x) * 0.5f),
                            cellOrigin.y + Rnd((c - size.y) * 0.5f));
            drawList->AddText(at, Palette::Packed(failed ? Palette::Red : Palette::TextOff),
                              label.data(), label.data() + label.size());
            // Drawn straight into the list, so it is logged by hand (copying the grid's texts,
            // and reading them back in tests).
            ImGui::LogText("%s\n", label.c_str());
        }
    }

    const std::string caption = UiKit::Fit(FileName(path), c - 8 * s);
    const float lineHeight = ImGui::GetTextLineHeight();
    drawList->AddText(ImVec2(cellOrigin.x + 4 * s, cellOrigin.y + c + Rnd((t - lineHeight) * 0.5f)),
                      Palette::Packed(selected ? Palette::TextBright : Palette::TextBody),
                      caption.data(), caption.data() + caption.size());
    ImGui::LogText("%s\n", caption.c_str());

    if (current)
        drawList->AddRectFilled(ImVec2(cellOrigin.x + 3 * s, cellOrigin.y + 3 * s),
                                ImVec2(cellOrigin.x + 10 * s, cellOrigin.y + 10 * s),
                                Palette::Packed(Palette::Amber));
    Bevel::Draw(drawList, cellOrigin, cellMax, selected ? Relief::SoftSunken : Relief::SoftRaised);
    if (index == selection_.Focus())
        drawList->AddRect(ImVec2(cellOrigin.x + 1, cellOrigin.y + 1),
                          ImVec2(cellOrigin.x + c - 1, cellOrigin.y + c + t - 1),
                          Palette::Packed(Palette::TextBright, 0.55f), 0, 0, 1.0f);
}

}  // namespace lumora
