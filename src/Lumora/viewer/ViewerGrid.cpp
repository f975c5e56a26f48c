// Grid mode: the folder's pictures as a scrolling grid in place of the picture. The grid takes
// its own keys before the command table, copies the selected files as a file list and moves
// them to the Trash with one undo entry for the lot.
//
// Sections: Commands, Showing and opening, Keys, Selected files
#include <imgui.h>
#include <algorithm>

#include "browse/ImageSession.h"
#include "browse/ThumbnailStore.h"
#include "common/UtcTime.h"
#include "files/ClipboardOps.h"
#include "files/ShellOps.h"
#include "frame/IAppHost.h"
#include "panels/GridView.h"
#include "viewer/ViewerFiles.h"
#include "viewer/ViewerWindow.h"

namespace lumora {

// [SECTION] Commands

void ViewerFiles::RegisterGridCommands() {
    Window.Commands.Add({
        .Id = "grid",
        .Title = "Thumbnail grid",
        .Group = "Browse",
        .Keywords = "folder thumbnails contact sheet overview browse",
        .Keys = {Ctrl('G')},
        .Action = [this] { ToggleGrid(); },
    });
}

// [SECTION] Showing and opening

void ViewerFiles::ToggleGrid() {
    if (!Grid) Grid = std::make_unique<GridView>();
    if (GridShown) {
        GridShown = false;
        if (!FilmstripShown && Window.App.HasThumbnails())
            Window.App.Thumbnails().Withdraw(&Window);
    } else if (!Window.Session || Window.Session->Count() == 0) {
        Window.ShowToast("Open a picture first.");
    } else {
        GridShown = true;
        Grid->Selection().SetCount(Window.Session->Count());
        Grid->Selection().Reset(std::max(0, Window.Session->Index()));
        Grid->RequestScrollToFocus();
    }
    Window.Wake(1);
}

void ViewerFiles::DrawGrid() {
    if (!GridShown || !Window.Session) return;
    if (!Grid) Grid = std::make_unique<GridView>();
    const std::shared_ptr<const std::vector<std::string>> files = Window.Session->Files();
    static const std::vector<std::string> none;
    const std::vector<std::string>& list = files ? *files : none;
    // The folder may change under the grid (a watcher reload): the selection follows its size.
    if (Grid->Selection().Count() != static_cast<int32_t>(list.size()))
        Grid->Selection().SetCount(static_cast<int32_t>(list.size()));
    const float top = Window.BarVisible ? Window.BarHeight() : 0.0f;
    const float width = static_cast<float>(Window.ClientWidth);
    const float height = std::max(1.0f, static_cast<float>(Window.ClientHeight) - top);
    int32_t open = -1;
    Grid->Draw(
        ImVec2(0, top), ImVec2(width, height), list, Window.App.Thumbnails(), &Window,
        [this](const std::string& path, const DecodedImagePtr& thumbnail) -> ImTextureID {
            return reinterpret_cast<ImTextureID>(ThumbnailTexture(path, thumbnail));
        },
        Window.CurrentPath ? std::string_view(*Window.CurrentPath) : std::string_view(), open);
    if (open >= 0) OpenFromGrid(open);
}

void ViewerFiles::OpenFromGrid(int32_t index) {
    if (!Window.Session) return;
    const std::shared_ptr<const std::vector<std::string>> files = Window.Session->Files();
    if (!files || index < 0 || index >= static_cast<int32_t>(files->size())) return;
    GridShown = false;
    Window.Session->Open((*files)[static_cast<size_t>(index)]);
    Window.Wake(1);
}

void ViewerFiles::GridZoom(float steps) {
    if (!Grid || steps == 0.0f) return;
    Grid->Zoom(steps);
    Window.Wake(1);
}

std::optional<std::string> ViewerFiles::GridCellPath(PointF point) const {
    if (!Window.Session) return std::nullopt;
    const int32_t index =
        GridShown ? (Grid ? Grid->CellAt(ImVec2(point.X, point.Y)) : -1) : StripCellAt(point);
    const std::shared_ptr<const std::vector<std::string>> files = Window.Session->Files();
    if (!files || index < 0 || index >= static_cast<int32_t>(files->size())) return std::nullopt;
    return (*files)[static_cast<size_t>(index)];
}

// [SECTION] Keys

bool ViewerFiles::GridKey(int32_t vk, bool ctrl, bool shift) {
    if (!Grid) Grid = std::make_unique<GridView>();
    GridSelection& selection = Grid->Selection();
    auto move = [&](int64_t delta) {
        selection.Move(delta, shift);
        Grid->RequestScrollToFocus();
        return true;
    };
    const int64_t columns = std::max(1, selection.Columns());
    const int64_t page = std::max(1, Grid->VisibleRows() - 1) * columns;
    switch (vk) {
        case win::VK_ESCAPE:
            GridShown = false;
            return true;
        case win::VK_RETURN:
            if (selection.Focus() >= 0) OpenFromGrid(selection.Focus());
            return true;
        case win::VK_SPACE:
            // Taken so that it does not step to the next picture behind the grid.
            return true;
        case win::VK_LEFT:
            return move(-1);
        case win::VK_RIGHT:
            return move(+1);
        case win::VK_UP:
            return move(-columns);
        case win::VK_DOWN:
            return move(+columns);
        case win::VK_PRIOR:
            return move(-page);
        case win::VK_NEXT:
            return move(+page);
        case win::VK_HOME:
            return move(-static_cast<int64_t>(selection.Count()));
        case win::VK_END:
            return move(+static_cast<int64_t>(selection.Count()));
        case win::VK_DELETE:
            DeleteSelected();
            return true;
        case 'A':
            if (!ctrl) return false;
            selection.SelectAll();
            return true;
        case 'C':
            // Ctrl+Shift+C stays the path command.
            if (!ctrl || shift) return false;
            CopySelectedFiles();
            return true;
        default:
            return false;
    }
}

// [SECTION] Selected files

std::vector<std::string> ViewerFiles::SelectedFiles() const {
    std::vector<std::string> paths;
    if (!Grid || !Window.Session) return paths;
    const std::shared_ptr<const std::vector<std::string>> files = Window.Session->Files();
    if (!files) return paths;
    for (const int32_t index : Grid->Selection().Selected().Indices())
        if (index >= 0 && index < static_cast<int32_t>(files->size()))
            paths.push_back((*files)[static_cast<size_t>(index)]);
    return paths;
}

void ViewerFiles::CopySelectedFiles() {
    const std::vector<std::string> paths = SelectedFiles();
    if (paths.empty()) return;
    const size_t n = paths.size();
    if (ClipboardOps::SetFiles(OwnerId(), paths))
        Window.ShowToast("Copied " + std::to_string(n) + " file" + (n == 1 ? "" : "s") +
                         ". Paste them in the file manager.");
    else
        Window.ShowToast("The clipboard is busy.");
}

int32_t ViewerFiles::CursorAfterDelete(int32_t focus, int32_t n, int32_t count) {
    if (count <= 0) return -1;
    const int64_t at = std::max<int64_t>(0, int64_t{focus} - n + 1);
    return static_cast<int32_t>(std::min<int64_t>(at, int64_t{count} - 1));
}

void ViewerFiles::DeleteSelected() {
    const std::vector<std::string> paths = SelectedFiles();
    if (paths.empty()) return;
    // One time for the lot, taken before anything moves: the restore finds each file by it.
    const UtcTime since = UtcTime::Now();
    std::vector<std::string> deleted;
    for (const std::string& path : paths)
        if (ShellOps::Recycle(OwnerId(), path)) deleted.push_back(path);
    if (deleted.empty()) {
        Window.ShowToast("Nothing was deleted.");
        return;
    }
    const int32_t n = static_cast<int32_t>(deleted.size());
    UndoStack.push_back({"delete of " + std::to_string(n) + " pictures",
                         [this, deleted, since]() -> std::optional<std::string> {
                             std::optional<std::string> failure =
                                 RestoreInOrder(deleted, [since](const std::string& path) {
                                     return ShellOps::Restore(path, since);
                                 });
                             if (Window.Session) Window.Session->Reload();
                             return failure;
                         }});
    const int32_t focus = Grid ? Grid->Selection().Focus() : 0;
    if (Window.Session) Window.Session->Reload();
    const int32_t count = Window.Session ? Window.Session->Count() : 0;
    if (count == 0) ClearImage();
    if (Grid) {
        Grid->Selection().SetCount(count);
        Grid->Selection().Reset(CursorAfterDelete(focus, n, count));
    }
    Window.ShowToast("Moved " + std::to_string(n) + " to the Trash. Ctrl+Z puts them back.");
}

}  // namespace lumora
