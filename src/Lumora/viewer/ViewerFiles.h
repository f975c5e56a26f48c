// The viewer window's files, filmstrip and grid (ViewerFiles.cpp, ViewerPaste.cpp,
// ViewerStrip.cpp, ViewerGrid.cpp): copy, rename, delete to the Trash and undo, paste from the
// clipboard, the filmstrip with its thumbnail textures, and grid mode with its selection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "canvas/RectF.h"
#include "image/DecodedImage.h"

namespace lumora {

class GridView;
class ThumbnailTextures;
class ViewerWindow;
struct PasteJob;
struct PasteResult;

class ViewerFiles {
public:
    explicit ViewerFiles(ViewerWindow& window);
    ~ViewerFiles();
    ViewerFiles(const ViewerFiles&) = delete;
    ViewerFiles& operator=(const ViewerFiles&) = delete;

    ViewerWindow& Window;

    std::unique_ptr<ThumbnailTextures> Textures;
    int32_t ThumbnailCap = 700;
    bool GridShown = false;
    bool FilmstripShown = false;
    // The filmstrip or the grid is visible: the window draws thumbnails.
    bool ShowsThumbnails() const { return GridShown || FilmstripShown; }
    int32_t PendingStripMove = 0;
    // One undoable delete or rename: the action returns a failure text, none on success.
    struct UndoEntry {
        std::string Label;
        std::function<std::optional<std::string>()> Action;
    };
    // The copy job's result, handed to the UI thread (WM_APP+3). Shared with the pool job so a
    // window closed meanwhile leaves the job nothing dangling to write to.
    struct ClipboardHandOff {
        std::mutex Lock;
        std::optional<DecodedImagePtr> Picture;
        std::optional<std::string> Message;
    };
    // One filmstrip cell in window pixels.
    struct StripCell {
        int32_t Index = 0;
        PointF Min;
        PointF Max;
    };
    // The strip's run of cells: files first .. first + count - 1.
    struct StripRun {
        int32_t First = 0;
        int32_t Count = 0;
    };
    void RegisterFileCommands();
    void RegisterFilmstripCommands();
    void RegisterGridCommands();
    // The shown file exists now (CurrentPath set and a file there).
    bool ShownFileExists() const;
    void ClearImage();
    // Where save-as proposes a picture without a file.
    std::string PasteFolder() const;
    // XDG_PICTURES_DIR (environment, then user-dirs.dirs), else ~/Pictures, else home.
    static std::string PicturesFolder();
    void CopyPicture();
    void PutOnClipboard(const DecodedImage& picture);
    void OnClipboardMessage();
    void DeleteCurrent();
    void RenameCurrent();
    void DoRename(const std::string& from, const std::string& to);
    // The prompt's objection to renaming `from` to `to`: another file already has that name. A
    // name leading to the same file (same name, or a change of case on a case-blind disk) passes.
    static std::optional<std::string> RenameObjection(const std::string& from,
                                                      const std::string& to);
    void UndoLast();
    static constexpr const char* kPastingText = "Pasting...";
    // Fetches what the clipboard holds on a worker (the window keeps drawing and says
    // "Pasting..."); OnPasteMessage applies it. Esc stops it (CancelPaste).
    void Paste();
    void OnPasteMessage();
    // Stops the paste under way, if any (saying so when `tell`); true when there was one.
    bool CancelPaste(bool tell = true);
    // Steps 2-9 of a paste, on what the clipboard gave.
    void ApplyPaste(PasteResult pasted);
    // Restores `paths` in order, stopping at the first failure, whose text is the result.
    static std::optional<std::string> RestoreInOrder(
        const std::vector<std::string>& paths,
        const std::function<std::optional<std::string>(const std::string&)>& restore);
    // The strip's run for `slots` that fit, the current index and the number of files.
    static StripRun StripRunFor(int32_t slots, int32_t index, int32_t files);
    // Cells that fit a strip of `clientWidth` with cell side c and gap g: at least one.
    static int32_t StripSlots(float clientWidth, float c, float g);
    float StripHeight() const;
    void DrawFilmstrip();
    int32_t StripCellAt(PointF point) const;
    uintptr_t ThumbnailTexture(const std::string& path, const DecodedImagePtr& thumbnail);
    void UpdateThumbnailUse();
    void ToggleGrid();
    void DrawGrid();
    void OpenFromGrid(int32_t index);
    bool GridKey(int32_t vk, bool ctrl, bool shift);
    // The selected grid cells inside the listing, ascending, as paths.
    std::vector<std::string> SelectedFiles() const;
    void CopySelectedFiles();
    void DeleteSelected();
    // The grid cursor after deleting n pictures with the cursor at `focus`: -1 for none.
    static int32_t CursorAfterDelete(int32_t focus, int32_t n, int32_t count);
    // Ctrl+wheel in the grid: notches of cell size.
    void GridZoom(float steps);
    // The file of the grid or strip cell under a window point.
    std::optional<std::string> GridCellPath(PointF point) const;
    // The owner id the clipboard and the trash take.
    unsigned long OwnerId() const;
    std::vector<UndoEntry> UndoStack;
    std::optional<std::string> PasteBaseFolder;
    std::shared_ptr<PasteJob> PasteUnderWay;  // the paste whose result is awaited
    std::shared_ptr<ClipboardHandOff> ClipboardResult = std::make_shared<ClipboardHandOff>();
    std::vector<StripCell> StripCells;
    int32_t TextureGeneration = -1;
    bool ThumbnailsInUse = false;  // ShowsThumbnails as last seen after a frame
    std::unique_ptr<GridView> Grid;
};

}  // namespace lumora
