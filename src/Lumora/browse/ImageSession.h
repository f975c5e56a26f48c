// One viewer window's browsing session: the picture it shows, the listing and watcher of that
// picture's folder, a byte-budgeted cache of decoded previews, and the background decodes
// around them (the current picture, its neighbours ahead of time, the full resolution on
// request). Every result reaches the window as a SessionEvent in Events, which its UI thread
// drains whenever the wake callback fired.
//
// Generations: every change of picture takes a new Generation with one atomic increment and
// hands it to the decode. A job of an older generation still fills the cache (a later visit
// finds the picture) but queues nothing, so a slow decode of a picture the user has already
// left never reaches the screen.
//
// Threads: the public operations are called on the owner's UI thread. Jobs run on the
// process's ThreadPool and hold the session's shared state, never the session itself, so a job
// that ends after its session was destroyed touches nothing freed. Events are queued and wake
// is called under one small lock that Dispose also takes: once Dispose returns, no job of this
// session calls wake again. Wake must only signal its owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browse/BoundedLruCache.h"
#include "browse/SessionEvent.h"
#include "image/DecodedImage.h"

namespace lumora {

// A cached preview and the file's size and modification time (ns) taken before it was
// decoded: a file edited since then is decoded again rather than shown stale.
struct SessionPreview {
    DecodedImagePtr Image;
    int64_t FileSize = -1;
    int64_t ModifiedNs = -1;
};

class ImageSession {
public:
    using Decoder = std::function<DecodedImage(const std::string& path, const DecodeRequest&)>;
    using Filter = std::function<bool(const std::string& path)>;
    using Wake = std::function<void()>;
    using PreviewCache = BoundedLruCache<std::string, SessionPreview>;

    static constexpr int64_t DefaultPreviewBudget = 256ll * 1024 * 1024;
    // The box of a full-resolution decode.
    static constexpr DecodeRequest FullBox{16384, 16384};

    // The sentence a failed decode shows: the decoder's own (every decode failure carries one),
    // or a plain one for memory and anything else. One reading for every decode a window shows,
    // its first picture's included.
    static std::string FailureSentence(const std::exception_ptr& error);

    ImageSession(Decoder decode, Filter pictureFilter, Wake wake);
    // Disposes the session; jobs still running finish into nothing.
    ~ImageSession();
    ImageSession(const ImageSession&) = delete;
    ImageSession& operator=(const ImageSession&) = delete;

    // The listing's current file; when none is current, the opened file (also when it is not
    // listed); none before the first Open or Adopt.
    std::optional<std::string> CurrentPath() const;
    int32_t Index() const;  // -1 without a listing
    int32_t Count() const;  // 0 without a listing
    // The listing's immutable snapshot (empty without a listing).
    std::shared_ptr<const std::vector<std::string>> Files() const;

    // Makes `path` the current picture: lists its folder, watches it and decodes the picture.
    // Returns at once; a failure arrives as an Error event.
    void Open(const std::string& path);
    // Takes a picture the caller already decoded and shows as the current one; queues no event.
    // preload false: the neighbours are decoded only on PreloadNeighbours (a window's first
    // picture: their decodes must not compete with its first frame).
    void Adopt(const std::string& path, DecodedImagePtr image, bool preload = true);
    // Decodes the current picture's neighbours ahead of time, as every change of picture does.
    void PreloadNeighbours();
    // Steps n pictures forward (n > 0) or back. Without wrap, a move that meets the end shows
    // the last picture reached, or nothing when not one step could be taken.
    void Move(int32_t n, bool wrap);
    // To the last or the first picture; nothing when the listing already is there.
    void Jump(bool toLast);
    // Lists the folder again and shows the current picture again as the file is now.
    void Reload();
    // Changes the order of this and every later listing; queues ListChanged.
    void SetOrder(int order, bool descending);
    // Shows `path` for a generation the caller has just taken. A cached preview is queued as
    // Image before this returns; otherwise a job decodes it.
    void Show(const std::string& path, int32_t generation);
    // Decodes the full-resolution picture once per shown picture (not cached).
    void RequestFull(const std::string& path);
    // Queues an event and calls wake.
    void Post(SessionEvent event);
    // Jobs queue nothing more, the watcher stops, the cache empties; the listing stays readable
    // and every later operation does nothing. A second call does nothing.
    void Dispose();

    SessionEvents& Events();
    PreviewCache& Previews();
    std::atomic<int32_t>& Generation();
    // Codes of FolderListing; taken by the next listing (SetOrder re-sorts the current one).
    std::atomic<int>& Order();
    std::atomic<bool>& Descending();
    // The owner's wrap setting, which it passes to Move.
    std::atomic<bool>& Wrap();
    // The box every preview and preload is decoded into.
    std::atomic<DecodeRequest>& PreviewBox();

    // When set and returning true, Open, Move and Jump do nothing (the window is mid-edit).
    std::function<bool()> NavigationGuard;

    struct State;

private:
    bool Refused() const { return NavigationGuard && NavigationGuard(); }

    std::shared_ptr<State> state_;
};

}  // namespace lumora
