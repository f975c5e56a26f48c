// EditJobs: the background side of a viewer window's edit mode. It holds the full-size base
// raster, the geometry cache (the base with a prefix of the steps applied, and its reduced proxy)
// and runs the three kinds of thread-pool jobs: the full-size load, the preview render and the
// full-size render for Save as. Each job stores its result in a slot and calls `post`, which
// wakes the UI thread; the window takes the slots there.
//
// Every open and close of the editor advances `Generation`; results carry the generation they
// were made for, so a job that finishes after a close (or after a close and a new open) is
// recognised and its result dropped. The render loop reads the base under `EditLock` each pass
// and ends when there is none, so it never works from a base that a close let go of.
//
// The jobs hold the object through a shared_ptr: a window that closes while they run leaves
// them a live object to finish on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit/EditModel.h"
#include "edit/Raster.h"
#include "image/DecodedImage.h"
#include "viewer/Handoff.h"

namespace lumora {

class EditJobs : public std::enable_shared_from_this<EditJobs> {
public:
    // Longer side of the preview the live render works on.
    static constexpr int32_t kProxySide = 3840;

    // Runs a job in the background; the default posts to the shared thread pool.
    using Runner = std::function<void(std::function<void()>)>;
    using Loader = std::function<DecodedImage(const std::string& path)>;

    struct Rendered {
        Raster Picture;     // at proxy size
        int32_t Width = 0;  // the geometry's full size
        int32_t Height = 0;
        uint64_t Generation = 0;
    };
    struct Picture {
        DecodedImagePtr Image;
        uint64_t Generation = 0;
    };
    struct Failure {
        std::string Text;
        uint64_t Generation = 0;
    };
    // What the next render shows: written whole by the UI thread, read whole by the job.
    struct Pending {
        EditState State;
        bool WithoutColour = false;
    };
    struct Size {
        int64_t Width = 0;
        int64_t Height = 0;
    };

    EditJobs(std::function<void()> post, Runner run = {});

    // [SECTION] UI thread
    // A new generation on the base picture (the editor has its full-size picture).
    void Begin(const DecodedImage& picture);
    // A new generation without a base: the editor opened on a reduced picture, or closed.
    void Reset();
    bool HasBase();
    // The base raster's size, (0, 0) without one.
    Size BaseSize();
    // Sets what the next pass shows and starts the render job unless one runs; a running job
    // then makes one more pass with the newest state.
    void ScheduleRender(Pending pending);
    // Decodes the file at full size on the pool: FullPicture or EditError.
    void LoadFull(const std::string& path, const Loader& loader);
    // Renders the state on the base at full size on the pool: EditedForSave or EditError.
    void RenderForSave(const EditState& state, const ImageInfo& info);
    // The auto levels of the proxy of the steps, from `base`.
    Adjustments AutoLevels(const std::vector<EditStep>& steps, const Adjustments& base, float clip);
    // Waits until no job of this object runs (tests, and a window going away).
    void WaitIdle();

    // [SECTION] Shared state
    std::mutex EditLock;
    // The geometry of `steps` and its proxy; the cache keeps them for the next call. Called under
    // EditLock with a base present.
    std::pair<Raster, Raster> GeometryAndProxy(const std::vector<EditStep>& steps);
    // The cached geometry, its proxy and the steps they show, copied out so that new steps can
    // run without the lock.
    struct GeometryCache {
        std::optional<Raster> Geometry;
        std::optional<Raster> Proxy;
        std::vector<EditStep> Steps;
        // The level before the last change, kept for an undo (and then a redo) of one step.
        std::optional<Raster> PreviousGeometry;
        std::optional<Raster> PreviousProxy;
        std::vector<EditStep> PreviousSteps;
    };
    GeometryCache Cache() const;     // locked
    void Keep(GeometryCache cache);  // locked
    // The geometry of `steps` and its proxy from the base, starting from the cache where it holds
    // a prefix of them, and the cache updated to them; `applied` counts the steps run. Touches
    // no member, so it runs without the lock.
    static std::pair<Raster, Raster> Advance(const Raster& base, GeometryCache& cache,
                                             const std::vector<EditStep>& steps, int64_t& applied);
    // Not longer, and equal element by element.
    static bool IsPrefix(const std::vector<EditStep>& prefix, const std::vector<EditStep>& steps);
    static Size OutputSize(int64_t width, int64_t height, const std::vector<EditStep>& steps);

    std::optional<Raster> BaseRaster;        // locked
    std::optional<Raster> GeometryRaster;    // locked
    std::optional<Raster> ProxyRaster;       // locked
    std::vector<EditStep> CachedSteps;       // locked
    std::optional<Raster> PreviousGeometry;  // locked
    std::optional<Raster> PreviousProxy;     // locked
    std::vector<EditStep> PreviousSteps;     // locked
    bool RenderRunning = false;              // locked
    bool RenderAgain = false;                // locked
    int64_t StepsApplied = 0;                // locked: geometry steps run, for the cache's checks
    int64_t RenderPasses = 0;                // locked

    Handoff<Rendered> RenderResult;
    Handoff<Picture> FullPicture;
    Handoff<Picture> EditedForSave;
    Handoff<Failure> EditError;
    uint64_t Generation();

    // Called by each render pass with the state it read (tests hold a pass here).
    std::function<void(const Pending&)> AfterRead;
    // Called by each render pass just before its geometry steps run (tests check the lock here).
    std::function<void()> WhileStepping;

private:
    void Run(std::function<void()> job);
    void RenderLoop();
    void ForgetPrevious();  // locked
    std::shared_ptr<const Pending> TakePending();

    std::function<void()> post_;
    Runner run_;
    std::mutex pendingMutex_;
    std::shared_ptr<const Pending> pending_;
    uint64_t generation_ = 0;  // locked (EditLock)
    std::mutex jobsMutex_;
    std::condition_variable idle_;
    int32_t jobs_ = 0;
};

}  // namespace lumora
