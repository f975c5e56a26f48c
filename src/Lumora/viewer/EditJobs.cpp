#include "viewer/EditJobs.h"

#include <algorithm>
#include <exception>
#include <new>

#include "common/ThreadPool.h"
#include "edit/EditEngine.h"
#include "files/PictureLimits.h"

namespace lumora {

namespace {

// The failure's own sentence after the job's prefix; running out of memory is a failure like any
// other (left to escape, it would end the pool thread and leave the editor busy for ever).
std::string Reason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "there is not enough memory.";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure.";
    }
}

}  // namespace

EditJobs::EditJobs(std::function<void()> post, Runner run)
    : post_(std::move(post)), run_(std::move(run)) {
    if (!run_) run_ = [](std::function<void()> job) { ThreadPool::Shared().Post(std::move(job)); };
}

// [SECTION] UI thread

void EditJobs::Begin(const DecodedImage& picture) {
    Raster base = Raster::From(picture);
    std::lock_guard lock(EditLock);
    ++generation_;
    BaseRaster = base;
    GeometryRaster = std::move(base);
    ProxyRaster.reset();
    CachedSteps.clear();
    ForgetPrevious();
}

void EditJobs::Reset() {
    {
        std::lock_guard lock(EditLock);
        ++generation_;
        BaseRaster.reset();
        GeometryRaster.reset();
        ProxyRaster.reset();
        CachedSteps.clear();
        ForgetPrevious();
    }
    RenderResult.Clear();
    FullPicture.Clear();
    EditedForSave.Clear();
    EditError.Clear();
}

void EditJobs::ForgetPrevious() {
    PreviousGeometry.reset();
    PreviousProxy.reset();
    PreviousSteps.clear();
}

bool EditJobs::HasBase() {
    std::lock_guard lock(EditLock);
    return BaseRaster.has_value();
}

EditJobs::Size EditJobs::BaseSize() {
    std::lock_guard lock(EditLock);
    if (!BaseRaster) return {};
    return {BaseRaster->Width(), BaseRaster->Height()};
}

uint64_t EditJobs::Generation() {
    std::lock_guard lock(EditLock);
    return generation_;
}

void EditJobs::ScheduleRender(Pending pending) {
    {
        std::lock_guard lock(pendingMutex_);
        pending_ = std::make_shared<const Pending>(std::move(pending));
    }
    {
        std::lock_guard lock(EditLock);
        if (!BaseRaster) return;
        if (RenderRunning) {
            RenderAgain = true;
            return;
        }
        RenderRunning = true;
    }
    Run([self = shared_from_this()] { self->RenderLoop(); });
}

std::shared_ptr<const EditJobs::Pending> EditJobs::TakePending() {
    std::lock_guard lock(pendingMutex_);
    return pending_;
}

void EditJobs::LoadFull(const std::string& path, const Loader& loader) {
    const uint64_t generation = Generation();
    Run([self = shared_from_this(), path, loader, generation] {
        try {
            DecodedImage picture = loader(path);
            if (std::optional<std::string> refusal = PictureLimits::RefusalFor(picture))
                self->EditError.Put({"Could not load the picture: " + *refusal, generation});
            else
                self->FullPicture.Put(
                    {std::make_shared<const DecodedImage>(std::move(picture)), generation});
        } catch (...) {
            self->EditError.Put(
                {"Could not load the picture: " + Reason(std::current_exception()), generation});
        }
        self->post_();
    });
}

void EditJobs::RenderForSave(const EditState& state, const ImageInfo& info) {
    Run([self = shared_from_this(), state, info] {
        std::optional<Raster> base;
        uint64_t generation = 0;
        {
            std::lock_guard lock(self->EditLock);
            base = self->BaseRaster;
            generation = self->generation_;
        }
        if (!base) return;
        try {
            const Raster result = EditEngine::Render(*base, state, 1.0f);
            self->EditedForSave.Put(
                {std::make_shared<const DecodedImage>(result.ToImage(info)), generation});
        } catch (...) {
            self->EditError.Put(
                {"Could not make the result: " + Reason(std::current_exception()), generation});
        }
        self->post_();
    });
}

Adjustments EditJobs::AutoLevels(const std::vector<EditStep>& steps, const Adjustments& base,
                                 float clip) {
    std::optional<Raster> proxy;
    {
        std::lock_guard lock(EditLock);
        if (!BaseRaster) return base;
        proxy = GeometryAndProxy(steps).second;
    }
    return EditEngine::AutoLevels(*proxy, base, clip);
}

void EditJobs::WaitIdle() {
    std::unique_lock lock(jobsMutex_);
    idle_.wait(lock, [this] { return jobs_ == 0; });
}

void EditJobs::Run(std::function<void()> job) {
    {
        std::lock_guard lock(jobsMutex_);
        ++jobs_;
    }
    run_([self = shared_from_this(), job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // Each job stores its own failures; nothing may leave a pool thread.
        }
        std::lock_guard lock(self->jobsMutex_);
        if (--self->jobs_ == 0) self->idle_.notify_all();
    });
}

// [SECTION] Render loop

void EditJobs::RenderLoop() {
    for (;;) {
        std::shared_ptr<const Pending> pending = TakePending();
        if (!pending) pending = std::make_shared<const Pending>();
        if (AfterRead) AfterRead(*pending);
        uint64_t generation = 0;
        try {
            // The steps run on full-size pixels and may take a second on a big photo: they run
            // on a copy of the cache with the lock released, so that the UI thread, which asks
            // HasBase or Generation on every edit action, never waits for them.
            std::optional<Raster> base;
            GeometryCache cache;
            {
                std::lock_guard lock(EditLock);
                generation = generation_;
                // Closed meanwhile: nothing to render from, and nobody waits for a result.
                if (!BaseRaster) {
                    RenderRunning = false;
                    RenderAgain = false;
                    return;
                }
                ++RenderPasses;
                base = BaseRaster;
                cache = Cache();
            }
            if (WhileStepping) WhileStepping();
            int64_t applied = 0;
            const std::optional<std::pair<Raster, Raster>> pair =
                Advance(*base, cache, pending->State.Ops(), applied);
            {
                std::lock_guard lock(EditLock);
                StepsApplied += applied;
                // Opened again meanwhile: the cache belongs to the picture open now.
                if (generation == generation_ && BaseRaster) Keep(std::move(cache));
            }
            const Raster& geometry = pair->first;
            const Raster& proxy = pair->second;
            const Adjustments& adjust =
                pending->WithoutColour ? Adjustments::Neutral() : pending->State.Adjust();
            // Radii are given in full-size pixels; the proxy is smaller.
            const float scale =
                static_cast<float>(proxy.Width()) / static_cast<float>(geometry.Width());
            Raster result = EditEngine::ApplyAdjustments(proxy, adjust, scale);
            RenderResult.Put({std::move(result), geometry.Width(), geometry.Height(), generation});
        } catch (...) {
            EditError.Put(
                {"Could not edit the picture: " + Reason(std::current_exception()), generation});
        }
        post_();
        std::lock_guard lock(EditLock);
        if (!RenderAgain) {
            RenderRunning = false;
            return;
        }
        RenderAgain = false;
    }
}

// [SECTION] Geometry cache

bool EditJobs::IsPrefix(const std::vector<EditStep>& prefix, const std::vector<EditStep>& steps) {
    return prefix.size() <= steps.size() && std::equal(prefix.begin(), prefix.end(), steps.begin());
}

EditJobs::GeometryCache EditJobs::Cache() const {
    return {GeometryRaster,   ProxyRaster,   CachedSteps,
            PreviousGeometry, PreviousProxy, PreviousSteps};
}

void EditJobs::Keep(GeometryCache cache) {
    GeometryRaster = std::move(cache.Geometry);
    ProxyRaster = std::move(cache.Proxy);
    CachedSteps = std::move(cache.Steps);
    PreviousGeometry = std::move(cache.PreviousGeometry);
    PreviousProxy = std::move(cache.PreviousProxy);
    PreviousSteps = std::move(cache.PreviousSteps);
}

std::pair<Raster, Raster> EditJobs::GeometryAndProxy(const std::vector<EditStep>& steps) {
    GeometryCache cache = Cache();
    int64_t applied = 0;
    std::pair<Raster, Raster> result = Advance(*BaseRaster, cache, steps, applied);
    StepsApplied += applied;
    Keep(std::move(cache));
    return result;
}

std::pair<Raster, Raster> EditJobs::Advance(const Raster& base, GeometryCache& cache,
                                            const std::vector<EditStep>& steps, int64_t& applied) {
    // An undo or a redo of one step asks for exactly the steps cached before the last change:
    // the two levels trade places and nothing is run again (a turn of a 24 MP photo and its
    // proxy cost a good part of a second).
    const bool current = cache.Geometry && cache.Steps == steps;
    if (!current && cache.PreviousGeometry && cache.PreviousProxy && cache.PreviousSteps == steps) {
        std::swap(cache.Geometry, cache.PreviousGeometry);
        std::swap(cache.Proxy, cache.PreviousProxy);
        std::swap(cache.Steps, cache.PreviousSteps);
        return {*cache.Geometry, *cache.Proxy};
    }
    // Work on locals and change the cache only at the end: a step that throws leaves it as it
    // was.
    Raster geometry = base;
    size_t from = 0;
    if (cache.Geometry && IsPrefix(cache.Steps, steps)) {
        geometry = *cache.Geometry;
        from = cache.Steps.size();
    }
    for (size_t i = from; i < steps.size(); ++i) {
        geometry = EditEngine::Step(geometry, steps[i]);
        ++applied;
    }
    const bool restarted = from == 0 && !cache.Steps.empty();
    const bool changed = from < steps.size() || restarted;
    const Raster proxy =
        changed || !cache.Proxy ? EditEngine::FitInside(geometry, kProxySide) : *cache.Proxy;
    if (changed) {
        // The level left behind is what an undo asks for next.
        if (cache.Geometry && cache.Proxy) {
            cache.PreviousGeometry = std::move(cache.Geometry);
            cache.PreviousProxy = std::move(cache.Proxy);
            cache.PreviousSteps = std::move(cache.Steps);
        }
        cache.Steps = steps;
        cache.Geometry = geometry;
    }
    cache.Proxy = proxy;
    return {geometry, proxy};
}

EditJobs::Size EditJobs::OutputSize(int64_t width, int64_t height,
                                    const std::vector<EditStep>& steps) {
    const auto side = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65536));
    };
    const PixelSize size = EditEngine::OutputSize(side(width), side(height), steps);
    return {size.Width, size.Height};
}

}  // namespace lumora
