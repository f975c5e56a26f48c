// Sections:
//   [SECTION] State
//   [SECTION] Events and previews
//   [SECTION] Decoding jobs
//   [SECTION] Listing
//   [SECTION] Operations
#include "browse/ImageSession.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "browse/FoldCase.h"
#include "browse/FolderListing.h"
#include "browse/FolderWatcher.h"
#include "common/ThreadPool.h"

namespace lumora {

namespace {

const char* const NotEnoughMemory = "There is not enough memory to open this picture.";
const char* const CouldNotOpen = "This picture could not be opened.";

}  // namespace

std::string ImageSession::FailureSentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return CouldNotOpen;
    }
}

// [SECTION] State

struct ImageSession::State {
    State(Decoder d, Filter f, Wake w)
        : decode(std::move(d)),
          filter(std::move(f)),
          wake(std::move(w)),
          previews(DefaultPreviewBudget, [](const SessionPreview& p) -> int64_t {
              return p.Image ? static_cast<int64_t>(p.Image->Pixels().size()) : 0;
          }) {}

    const Decoder decode;
    const Filter filter;
    const Wake wake;

    SessionEvents events;
    PreviewCache previews;
    std::atomic<int32_t> generation{0};
    std::atomic<int> order{0};
    std::atomic<bool> descending{false};
    std::atomic<bool> wrap{true};
    std::atomic<DecodeRequest> previewBox{DecodeRequest{1920, 1080}};
    std::atomic<bool> disposed{false};

    // Queuing and waking happen under it, and Dispose advances the generation under it.
    std::mutex postMutex;

    // Guards the listing, the watcher and listingId (which tells a folder-change handler or a
    // re-listing whether the listing it read is still the one in place).
    mutable std::mutex lock;
    std::unique_ptr<FolderListing> listing;
    std::shared_ptr<FolderWatcher> watcher;
    uint64_t listingId = 0;

    std::mutex markMutex;
    std::optional<std::string> fullMark;

    // Preview decodes under way, by path: a Show of a path that a preload is decoding joins
    // that decode instead of decoding the file twice.
    struct Inflight {
        DecodeRequest box;
        uint64_t token;
        Task<SessionPreview> task;
    };
    std::mutex inflightMutex;
    std::unordered_map<std::string, Inflight> inflight;
    uint64_t nextToken = 0;

    std::optional<std::string> CurrentPathLocked() const {
        if (!listing) return std::nullopt;
        if (auto c = listing->Current()) return c;
        return listing->CurrentPath();
    }
};

// [SECTION] Events and previews

namespace {

using StatePtr = std::shared_ptr<ImageSession::State>;

struct FileStamp {
    int64_t size = -1;
    int64_t modifiedNs = -1;
    bool ok = false;
};

FileStamp StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, true};
}

void Enqueue(ImageSession::State& s, SessionEvent event) {
    s.events.Enqueue(std::move(event));
    if (!s.wake) return;
    try {
        s.wake();
    } catch (...) {
        // A failing wake must not end the job that queued; the event waits for the next drain.
    }
}

// Queues only while `generation` is current. Checked under postMutex, which Dispose takes to
// advance the generation, so no wake follows a finished Dispose.
bool PostIfCurrent(ImageSession::State& s, int32_t generation, SessionEvent event) {
    std::lock_guard post(s.postMutex);
    if (s.generation.load() != generation) return false;
    Enqueue(s, std::move(event));
    return true;
}

// A cached preview of the file as it is now: a preview whose file changed or vanished since it
// was decoded counts as a miss (else Reload after an outside edit showed the old picture).
bool FreshPreview(ImageSession::State& s, const std::string& path, SessionPreview& out) {
    SessionPreview p;
    if (!s.previews.TryGet(path, p)) return false;
    const FileStamp now = StampOf(path);
    if (!now.ok || now.size != p.FileSize || now.modifiedNs != p.ModifiedNs) return false;
    out = std::move(p);
    return true;
}

void Store(ImageSession::State& s, const std::string& path, const SessionPreview& p) {
    if (s.disposed.load()) return;
    s.previews.Set(path, p);
    // Dispose may have cleared the cache between the check and the Set: take it out again.
    if (s.disposed.load()) s.previews.Remove(path);
}

// [SECTION] Decoding jobs

// A new exception object saying what `error` says. A decode's failure reaches every thread that
// joined it; each takes its own copy, so no exception object (and no message buffer inside it) is
// read on one thread while another frees it.
std::exception_ptr OwnCopy(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return std::make_exception_ptr(std::bad_alloc());
    } catch (const std::exception& e) {
        return std::make_exception_ptr(std::runtime_error(std::string(e.what())));
    } catch (...) {
        return error;
    }
}

// Decodes `path` into `box` and caches it, or joins a decode of the same path and box that is
// already running. Throws what the decoder threw.
SessionPreview Obtain(const StatePtr& s, const std::string& path, DecodeRequest box) {
    Promise<SessionPreview> promise;
    Task<SessionPreview> joined;
    uint64_t token = 0;
    {
        std::lock_guard lock(s->inflightMutex);
        auto it = s->inflight.find(path);
        if (it != s->inflight.end() && it->second.box == box) {
            joined = it->second.task;
        } else if (SessionPreview cached; FreshPreview(*s, path, cached)) {
            // A decode that finished between the caller's look-up and now stored its preview
            // before leaving the map (a job queued behind others would otherwise decode twice).
            return cached;
        } else {
            token = ++s->nextToken;
            s->inflight.insert_or_assign(
                path, ImageSession::State::Inflight{box, token, promise.GetTask()});
        }
    }
    // The decode joined is running on another worker already, so waiting cannot deadlock.
    if (joined.Valid()) {
        try {
            return joined.Get();
        } catch (...) {
            // Copied while `joined` still holds the shared failure.
            std::rethrow_exception(OwnCopy(std::current_exception()));
        }
    }

    auto finish = [&] {
        std::lock_guard lock(s->inflightMutex);
        auto it = s->inflight.find(path);
        if (it != s->inflight.end() && it->second.token == token) s->inflight.erase(it);
    };
    try {
        // Taken before decoding: an edit during the decode makes the next visit decode again.
        const FileStamp stamp = StampOf(path);
        SessionPreview p{std::make_shared<const DecodedImage>(s->decode(path, box)), stamp.size,
                         stamp.modifiedNs};
        Store(*s, path, p);
        promise.SetValue(p);
        finish();
        return p;
    } catch (...) {
        promise.SetException(OwnCopy(std::current_exception()));
        finish();
        throw;
    }
}

// The event for a failed decode: the decoder's sentence, or a plain one.
SessionEvent FailureEvent(const std::string& path, std::exception_ptr error) {
    return SessionEvent{SessionEventKind::Error, path, nullptr,
                        ImageSession::FailureSentence(error)};
}

// Decodes the next, previous and after-next pictures (always wrapping round the folder) into
// the cache. Stops at a new generation; every failure is silent.
void Preload(const StatePtr& s, int32_t generation) {
    std::vector<std::string> paths;
    {
        std::lock_guard lock(s->lock);
        if (!s->listing) return;
        const int64_t i = s->listing->Index();
        const auto files = s->listing->Files();
        const int64_t n = static_cast<int64_t>(files->size());
        if (i < 0 || n < 2) return;
        for (int64_t at : {(i + 1) % n, (i + n - 1) % n, (i + 2) % n}) {
            const std::string& p = (*files)[static_cast<size_t>(at)];
            // In a folder of two, next and previous are one file and after-next is the current.
            if (at != i && std::find(paths.begin(), paths.end(), p) == paths.end())
                paths.push_back(p);
        }
    }
    const DecodeRequest box = s->previewBox.load();
    ThreadPool::Shared().Post([s, paths = std::move(paths), generation, box] {
        for (const std::string& path : paths) {
            if (s->generation.load() != generation || s->disposed.load()) return;
            SessionPreview cached;
            if (FreshPreview(*s, path, cached)) continue;
            try {
                Obtain(s, path, box);
            } catch (...) {
                // A neighbour that cannot be decoded says so when the user gets there.
            }
        }
    });
}

void ShowIn(const StatePtr& s, const std::string& path, int32_t generation) {
    {
        std::lock_guard lock(s->markMutex);
        s->fullMark.reset();
    }
    SessionPreview cached;
    if (FreshPreview(*s, path, cached)) {
        if (PostIfCurrent(*s, generation,
                          SessionEvent{SessionEventKind::Image, path, cached.Image, std::nullopt}))
            Preload(s, generation);
        return;
    }
    const DecodeRequest box = s->previewBox.load();
    ThreadPool::Shared().Post([s, path, generation, box] {
        // A stale decode still fills the cache for a later visit; a disposed session wants none.
        if (s->disposed.load()) return;
        try {
            SessionPreview p = Obtain(s, path, box);
            if (PostIfCurrent(*s, generation,
                              SessionEvent{SessionEventKind::Image, path, p.Image, std::nullopt}))
                Preload(s, generation);
        } catch (...) {
            PostIfCurrent(*s, generation, FailureEvent(path, std::current_exception()));
        }
    });
}

// [SECTION] Listing

void FolderChanged(const StatePtr& s, uint64_t id);

// Replaces the listing and the watcher with those of `path`'s folder; returns the listing's
// current path (the listed spelling when the file is listed).
std::string StartListing(const StatePtr& s, const std::string& path) {
    // Enumerated before the lock: only this (the UI) thread replaces the listing, and the
    // getters and the folder-change handler need not wait for a big folder.
    auto listing =
        std::make_unique<FolderListing>(path, s->filter, s->order.load(), s->descending.load());
    std::string current = listing->Current().value_or(listing->CurrentPath());
    auto watcher = std::make_shared<FolderWatcher>(listing->Directory());
    uint64_t id = 0;
    {
        std::lock_guard lock(s->lock);
        id = s->listingId + 1;
    }
    std::weak_ptr<ImageSession::State> weak = s;
    watcher->Changed([weak, id] {
        if (auto strong = weak.lock()) FolderChanged(strong, id);
    });
    std::shared_ptr<FolderWatcher> old;
    {
        std::lock_guard lock(s->lock);
        old = std::move(s->watcher);
        s->listing = std::move(listing);
        s->watcher = std::move(watcher);
        s->listingId = id;
    }
    // Outside the lock: Dispose waits for a running handler, and the handler takes the lock.
    if (old) old->Dispose();
    return current;
}

// Lists the folder again outside the lock and swaps the result in under it, unless the listing
// was replaced or re-sorted meanwhile. False when it was dropped or there is no listing.
bool Relist(const StatePtr& s, uint64_t id) {
    std::string directory;
    FolderListing::Filter filter;
    int order = 0;
    bool descending = false;
    {
        std::lock_guard lock(s->lock);
        if (!s->listing || s->listingId != id) return false;
        directory = s->listing->Directory();
        filter = s->listing->PictureFilter();
        order = s->listing->Order();
        descending = s->listing->Descending();
    }
    bool missing = false;
    auto files = FolderListing::List(directory, filter, order, descending, missing);
    std::lock_guard lock(s->lock);
    if (!s->listing || s->listingId != id || s->listing->Order() != order ||
        s->listing->Descending() != descending)
        return false;
    s->listing->Apply(std::move(files), missing);
    return true;
}

void FolderChanged(const StatePtr& s, uint64_t id) {
    if (s->disposed.load()) return;
    try {
        if (!Relist(s, id)) return;
    } catch (...) {
        // Out of descriptors or memory: the old listing stays until the next change.
        return;
    }
    std::optional<std::string> current;
    {
        std::lock_guard lock(s->lock);
        current = s->CurrentPathLocked();
    }
    std::lock_guard post(s->postMutex);
    if (s->disposed.load()) return;
    Enqueue(*s, SessionEvent{SessionEventKind::ListChanged, current.value_or(""), nullptr,
                             std::nullopt});
}

}  // namespace

// [SECTION] Operations

ImageSession::ImageSession(Decoder decode, Filter pictureFilter, Wake wake) {
    if (!decode) throw std::invalid_argument("decode: A decode function is required.");
    if (!pictureFilter) throw std::invalid_argument("pictureFilter: A filter is required.");
    state_ = std::make_shared<State>(std::move(decode), std::move(pictureFilter), std::move(wake));
}

ImageSession::~ImageSession() {
    Dispose();
}

std::optional<std::string> ImageSession::CurrentPath() const {
    std::lock_guard lock(state_->lock);
    return state_->CurrentPathLocked();
}

int32_t ImageSession::Index() const {
    std::lock_guard lock(state_->lock);
    return state_->listing ? state_->listing->Index() : -1;
}

int32_t ImageSession::Count() const {
    std::lock_guard lock(state_->lock);
    return state_->listing ? state_->listing->Count() : 0;
}

std::shared_ptr<const std::vector<std::string>> ImageSession::Files() const {
    static const auto empty = std::make_shared<const std::vector<std::string>>();
    std::lock_guard lock(state_->lock);
    return state_->listing ? state_->listing->Files() : empty;
}

void ImageSession::Open(const std::string& path) {
    if (Refused() || state_->disposed.load()) return;
    std::string current;
    try {
        current = StartListing(state_, path);
    } catch (...) {
        // The folder could not be read for want of memory or descriptors: say so, keep the
        // old listing.
        const int32_t g = state_->generation.fetch_add(1) + 1;
        PostIfCurrent(*state_, g, FailureEvent(path, std::current_exception()));
        return;
    }
    Show(current, state_->generation.fetch_add(1) + 1);
}

void ImageSession::Adopt(const std::string& path, DecodedImagePtr image, bool preload) {
    if (state_->disposed.load()) return;
    const std::string current = StartListing(state_, path);
    {
        // An earlier RequestFull of this path must not block the adopted picture's full decode.
        std::lock_guard lock(state_->markMutex);
        state_->fullMark.reset();
    }
    if (image) {
        const FileStamp stamp = StampOf(current);
        Store(*state_, current, SessionPreview{std::move(image), stamp.size, stamp.modifiedNs});
    }
    const int32_t generation = state_->generation.fetch_add(1) + 1;
    if (preload) Preload(state_, generation);
}

void ImageSession::PreloadNeighbours() {
    if (state_->disposed.load()) return;
    Preload(state_, state_->generation.load());
}

void ImageSession::Move(int32_t n, bool wrap) {
    if (Refused() || state_->disposed.load() || n == 0) return;
    std::optional<std::string> reached;
    {
        std::lock_guard lock(state_->lock);
        if (!state_->listing) return;
        const int64_t steps = n > 0 ? int64_t{n} : -int64_t{n};
        for (int64_t i = 0; i < steps; ++i) {
            auto step = n > 0 ? state_->listing->Next(wrap) : state_->listing->Previous(wrap);
            // At the end without wrap the position stays; the last picture reached is shown, so
            // the listing's position and the picture on screen agree.
            if (!step) break;
            reached = std::move(step);
        }
    }
    if (reached) Show(*reached, state_->generation.fetch_add(1) + 1);
}

void ImageSession::Jump(bool toLast) {
    if (Refused() || state_->disposed.load()) return;
    std::string target;
    {
        std::lock_guard lock(state_->lock);
        auto& listing = state_->listing;
        if (!listing || listing->Count() == 0) return;
        const int32_t last = listing->Count() - 1;
        if (toLast) {
            if (listing->Index() == last) return;
            target = listing->MoveTo(last);
        } else {
            if (listing->Index() <= 0) return;
            target = listing->MoveTo(0);
        }
    }
    Show(target, state_->generation.fetch_add(1) + 1);
}

void ImageSession::Reload() {
    if (state_->disposed.load()) return;
    uint64_t id = 0;
    {
        std::lock_guard lock(state_->lock);
        id = state_->listingId;
    }
    try {
        Relist(state_, id);
    } catch (...) {
        // The old listing stays; the picture is still shown again below.
    }
    std::optional<std::string> current;
    int32_t count = 0;
    {
        std::lock_guard lock(state_->lock);
        current = state_->CurrentPathLocked();
        count = state_->listing ? state_->listing->Count() : 0;
    }
    if (count > 0 && current) Show(*current, state_->generation.fetch_add(1) + 1);
}

void ImageSession::SetOrder(int order, bool descending) {
    state_->order.store(order);
    state_->descending.store(descending);
    if (state_->disposed.load()) return;
    std::optional<std::string> current;
    {
        std::lock_guard lock(state_->lock);
        if (state_->listing) state_->listing->SetOrder(order, descending);
        current = state_->CurrentPathLocked();
    }
    Post(SessionEvent{SessionEventKind::ListChanged, current.value_or(""), nullptr, std::nullopt});
}

void ImageSession::Show(const std::string& path, int32_t generation) {
    ShowIn(state_, path, generation);
}

void ImageSession::RequestFull(const std::string& path) {
    {
        std::lock_guard lock(state_->markMutex);
        if (state_->fullMark && FoldCase(*state_->fullMark) == FoldCase(path)) return;
        state_->fullMark = path;
    }
    const int32_t generation = state_->generation.load();
    StatePtr s = state_;
    ThreadPool::Shared().Post([s, path, generation] {
        if (s->generation.load() != generation) return;
        try {
            auto image = std::make_shared<const DecodedImage>(s->decode(path, FullBox));
            PostIfCurrent(*s, generation,
                          SessionEvent{SessionEventKind::FullImage, path, image, std::nullopt});
        } catch (...) {
            PostIfCurrent(*s, generation, FailureEvent(path, std::current_exception()));
        }
    });
}

void ImageSession::Post(SessionEvent event) {
    std::lock_guard post(state_->postMutex);
    Enqueue(*state_, std::move(event));
}

void ImageSession::Dispose() {
    if (state_->disposed.exchange(true)) return;
    {
        std::lock_guard post(state_->postMutex);
        state_->generation.fetch_add(1);
    }
    std::shared_ptr<FolderWatcher> watcher;
    {
        std::lock_guard lock(state_->lock);
        watcher = std::move(state_->watcher);
    }
    if (watcher) watcher->Dispose();
    state_->previews.Clear();
}

SessionEvents& ImageSession::Events() {
    return state_->events;
}
ImageSession::PreviewCache& ImageSession::Previews() {
    return state_->previews;
}
std::atomic<int32_t>& ImageSession::Generation() {
    return state_->generation;
}
std::atomic<int>& ImageSession::Order() {
    return state_->order;
}
std::atomic<bool>& ImageSession::Descending() {
    return state_->descending;
}
std::atomic<bool>& ImageSession::Wrap() {
    return state_->wrap;
}
std::atomic<DecodeRequest>& ImageSession::PreviewBox() {
    return state_->previewBox;
}

}  // namespace lumora
