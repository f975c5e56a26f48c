// The viewer window's edit mode and crop tool (ViewerEdit.cpp, ViewerCrop.cpp): the edit
// panel's delegates, the edit history, preview renders, the crop rectangle and its overlay. The
// discard guard's kDiscardMs and DiscardDeadline stay with the window: its close command shares
// them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "canvas/RectF.h"
#include "commands/EditTools.h"
#include "edit/EditModel.h"
#include "image/DecodedImage.h"

namespace lumora {

class EditJobs;
class EditPanel;
class ViewerWindow;

class ViewerEdit {
public:
    explicit ViewerEdit(ViewerWindow& window);
    ~ViewerEdit();
    ViewerEdit(const ViewerEdit&) = delete;
    ViewerEdit& operator=(const ViewerEdit&) = delete;

    ViewerWindow& Window;

    // The edit tools, one bar button and one command each.
    static constexpr const std::array<lumora::EditTool, 6>& EditTool = EditTools::Rows;
    std::unique_ptr<lumora::EditPanel> EditPanel;
    static constexpr float kAutoLevelsClip = 0.005f;
    static constexpr const char* kUnsavedEditsText =
        "Unsaved edits. Press Esc again to discard them, or use Save as.";
    // The part of the crop rectangle a drag holds.
    enum class CropPart : int32_t {
        None = 0,
        Move = 1,
        TopLeft = 2,
        Top = 3,
        TopRight = 4,
        Left = 5,
        Right = 6,
        BottomLeft = 7,
        Bottom = 8,
        BottomRight = 9,
        New = 10,
    };
    struct CropBox {
        float X = 0, Y = 0, Width = 0, Height = 0;
    };
    // round(324 s) while the editor is open, else 0: the canvas leaves it free at the right.
    float EditWidth() const;
    bool EditOpen() const;
    EditState CurrentEditState() const;
    bool EditDirty() const;
    void SyncEditFlags();
    // While the editor is open the window stays on its picture: commands ask EditLocked, and
    // the session's navigation guard, EditGuard, also says why with a toast.
    bool EditLocked() const { return EditOpen(); }
    bool EditGuard();
    void RegisterEditCommands();
    void OpenEdit();
    void OpenTool(int32_t tab, bool crop);
    void StartEdit(const DecodedImagePtr& picture);
    void CloseEdit(bool force);
    void CommitLook();
    void ApplyShape(const EditStep& step);
    void StepHistory(bool undo);
    void ResetEdits();
    void RunAutoLevels();
    void ScheduleEditRender();
    void OnEditMessage();
    void OpenSaveAsEdited();
    void DrawEdit();
    bool CropActive() const;
    PointF ImageToScreen(PointF point) const;
    PointF ScreenToImage(PointF point) const;
    void StartCrop();
    void RefitCrop();
    void ApplyCrop();
    CropPart HitCrop(PointF point) const;
    void CropPress();
    void CropMove();
    void CropRelease();
    void DrawCropOverlay();
    // The crop aspect (0 free): the panel's, with anything not finite or not above 0 as free.
    float CropAspect() const;
    std::shared_ptr<EditJobs> Edit;
    DecodedImagePtr EditOriginal;
    ImageInfo EditInfo;
    EditHistory History;
    int32_t EditWidthPx = 0;  // EditSize: the edited picture as it stands
    int32_t EditHeightPx = 0;
    bool CropPending = false;
    CropBox CropRect;
    CropPart CropGrab = CropPart::None;
    PointF CropAnchor;
    PointF CropPressPoint;
    CropBox CropAtPress;
    // The full-size decode of the editor (tests put their own).
    std::function<DecodedImage(const std::string&)> EditLoader;
    // Where the full-size render of the edit goes: the Save as dialogue of the shown file.
    std::function<void(DecodedImagePtr)> SaveAsEdited;
    // Milliseconds of the monotonic clock (tests put their own).
    std::function<int64_t()> EditClock;
};

}  // namespace lumora
