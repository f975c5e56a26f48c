// The viewing session with fake decoders over real scratch folders: moves with and without
// wrap, jumps, stale decodes, the one full decode per shown picture, preloading, the guard,
// Dispose while decodes run, the freshness of cached previews, and failures as Error events.
// Also built with ThreadSanitizer (test_session_tsan, tests tsan.session.*).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "BrowseTestFolder.h"
#include "browse/ImageSession.h"

using namespace lumora;
using namespace std::chrono_literals;
using lumora::testing::ScratchFolder;
using Clock = std::chrono::steady_clock;

namespace {

bool IsImg(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".img") == 0;
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A decoder that records its calls, can hold chosen files until released, fails on demand, and
// fills its 4 x 2 picture with the file's first byte (so a test sees which content it decoded).
// Held by shared_ptr: a job that outlives its session may still call it.
struct FakeDecoder : std::enable_shared_from_this<FakeDecoder> {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, DecodeRequest>> calls;
    std::set<std::string> held;  // names whose decode waits for Release
    int32_t running = 0;
    int32_t finished = 0;
    std::map<std::string, int> failures;  // name -> 1 runtime_error, 2 bad_alloc, 3 not std

    ImageSession::Decoder Function() {
        return [self = shared_from_this()](const std::string& path, const DecodeRequest& box) {
            FakeDecoder* const d = self.get();
            return d->Decode(path, box);
        };
    }
    DecodedImage Decode(const std::string& path, const DecodeRequest& box) {
        {
            const std::string name = NameOf(path);
            int failure = 0;
            {
                std::unique_lock lock(m);
                calls.emplace_back(name, box);
                ++running;
                cv.notify_all();
                cv.wait(lock, [&] { return !held.count(name); });
                if (auto it = failures.find(name); it != failures.end()) failure = it->second;
            }
            struct Done {
                FakeDecoder* d;
                ~Done() {
                    std::lock_guard lock(d->m);
                    --d->running;
                    ++d->finished;
                    d->cv.notify_all();
                }
            } done{this};
            if (failure == 1) throw std::runtime_error("broken on purpose");
            if (failure == 2) throw std::bad_alloc();
            if (failure == 3) throw 42;
            std::ifstream f(path, std::ios::binary);
            const char first = static_cast<char>(f.get());
            return DecodedImage(std::vector<uint8_t>(4 * 2 * 4, static_cast<uint8_t>(first)),
                                ImageInfo{}, 4, 2, 4, 2);
        }
    }
    int Count(const std::string& name, DecodeRequest box = {1920, 1080}) {
        std::lock_guard lock(m);
        int n = 0;
        for (auto& [c, b] : calls)
            n += c == name && b == box;
        return n;
    }
    template <class P>
    bool WaitFor(P pred) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 5s, pred);
    }
    void Release(const std::string& name) {
        std::lock_guard lock(m);
        held.erase(name);
        cv.notify_all();
    }
};

// Wakes count, and let a test wait for events instead of sleeping.
struct Waker : std::enable_shared_from_this<Waker> {
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    ImageSession::Wake Function() {
        return [self = shared_from_this()] {
            std::lock_guard lock(self->m);
            ++self->wakes;
            self->cv.notify_all();
        };
    }
    int Wakes() {
        std::lock_guard lock(m);
        return wakes;
    }
};

// The first event of `kind`, dropping others; none when 5 s pass.
std::optional<SessionEvent> WaitEvent(ImageSession& s, Waker& w, SessionEventKind kind) {
    const auto deadline = Clock::now() + 5s;
    for (;;) {
        int seen = w.Wakes();
        SessionEvent e;
        while (s.Events().TryDequeue(e))
            if (e.Kind == kind) return e;
        std::unique_lock lock(w.m);
        if (!w.cv.wait_until(lock, deadline, [&] { return w.wakes != seen; })) return std::nullopt;
    }
}

std::vector<SessionEvent> Drain(ImageSession& s) {
    std::vector<SessionEvent> out;
    SessionEvent e;
    while (s.Events().TryDequeue(e))
        out.push_back(e);
    return out;
}

// Waits for a cache state that a background job brings about.
template <class P>
bool Eventually(P pred) {
    const auto deadline = Clock::now() + 5s;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool Cached(ImageSession& s, const std::string& path) {
    SessionPreview p;
    return s.Previews().TryGet(path, p);
}

struct SessionFixture : ::testing::Test {
    ScratchFolder dir;
    std::shared_ptr<FakeDecoder> decoderOwner = std::make_shared<FakeDecoder>();
    std::shared_ptr<Waker> wakerOwner = std::make_shared<Waker>();
    FakeDecoder& decoder = *decoderOwner;
    Waker& waker = *wakerOwner;
    std::unique_ptr<ImageSession> session;

    void SetUp() override {
        for (const char* name : {"a2.img", "a10.img", "a1.img", "notes.txt"})
            WriteText(dir / name, "x");
        session = std::make_unique<ImageSession>(decoder.Function(), IsImg, waker.Function());
    }
    void TearDown() override {
        // Nothing stays held, so every job ends before the folder goes.
        {
            std::lock_guard lock(decoder.m);
            decoder.held.clear();
            decoder.cv.notify_all();
        }
        session.reset();
        decoder.WaitFor([&] { return decoder.running == 0; });
    }
    std::string Shown(SessionEventKind kind = SessionEventKind::Image) {
        auto e = WaitEvent(*session, waker, kind);
        return e ? NameOf(e->Path) : "<none>";
    }
    // Opens a file and waits until it shows and its neighbours are cached.
    void OpenSettled(const std::string& name) {
        session->Open(dir / name);
        ASSERT_EQ(Shown(), name);
        const auto files = session->Files();  // held: the snapshot lives as long as this
        for (const std::string& other : *files)
            ASSERT_TRUE(Eventually([&] { return Cached(*session, other); })) << other;
        Drain(*session);
    }
};

TEST_F(SessionFixture, OpenListsTheFolderInNaturalOrderAndShowsTheFile) {
    EXPECT_EQ(session->Count(), 0);
    EXPECT_EQ(session->Index(), -1);
    EXPECT_FALSE(session->CurrentPath());

    session->Open(dir / "a1.img");
    auto e = WaitEvent(*session, waker, SessionEventKind::Image);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Path, dir / "a1.img");
    ASSERT_TRUE(e->Image);
    EXPECT_EQ(e->Image->Pixels().data()[0], 'x');
    EXPECT_EQ(session->Count(), 3);
    EXPECT_EQ(session->Index(), 0);
    EXPECT_EQ(*session->CurrentPath(), dir / "a1.img");
    EXPECT_EQ(*session->Files(),
              (std::vector<std::string>{dir / "a1.img", dir / "a2.img", dir / "a10.img"}));
    EXPECT_GT(waker.Wakes(), 0);
}

TEST_F(SessionFixture, MovesWithAndWithoutWrap) {
    struct Case {
        const char* start;
        int32_t n;
        bool wrap;
        const char* shown;  // nullptr: nothing shows
        int32_t index;
    };
    const Case cases[] = {
        {"a10.img", +1, false, nullptr, 2},  {"a10.img", +1, true, "a1.img", 0},
        {"a1.img", -1, true, "a10.img", 2},  {"a1.img", -1, false, nullptr, 0},
        {"a1.img", +2, false, "a10.img", 2}, {"a1.img", +5, false, "a10.img", 2},
        {"a2.img", -4, true, "a1.img", 0},   {"a1.img", 0, true, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.n) + (c.wrap ? " wrap" : ""));
        OpenSettled(c.start);
        session->Move(c.n, c.wrap);
        if (c.shown) {
            // Every picture is cached by now: the event is queued before Move returns.
            SessionEvent e;
            ASSERT_TRUE(session->Events().TryDequeue(e));
            EXPECT_EQ(e.Kind, SessionEventKind::Image);
            EXPECT_EQ(NameOf(e.Path), c.shown);
        } else {
            EXPECT_EQ(session->Events().Count(), 0);
        }
        EXPECT_EQ(session->Index(), c.index);
    }
}

TEST_F(SessionFixture, APreloadedPictureShowsAtOnceWithoutASecondDecode) {
    OpenSettled("a1.img");
    // Next, previous (wrapping) and after-next were each decoded once.
    for (const char* name : {"a1.img", "a2.img", "a10.img"})
        EXPECT_EQ(decoder.Count(name), 1) << name;
    session->Move(-1, true);
    EXPECT_EQ(session->Events().Count(), 1);
    EXPECT_EQ(Shown(), "a10.img");
    EXPECT_EQ(decoder.Count("a10.img"), 1);
}

TEST_F(SessionFixture, AnAdoptedPictureCanHoldItsNeighboursBack) {
    auto adopted = std::make_shared<const DecodedImage>(std::vector<uint8_t>(4 * 2 * 4, 'q'),
                                                        ImageInfo{}, 4, 2, 4, 2);
    session->Adopt(dir / "a1.img", adopted, false);
    EXPECT_EQ(session->Count(), 3);  // listed at once all the same
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(decoder.m);
        EXPECT_TRUE(decoder.calls.empty());
    }
    session->PreloadNeighbours();
    ASSERT_TRUE(decoder.WaitFor([&] { return decoder.finished == 2; }));
    for (const char* name : {"a2.img", "a10.img"})
        EXPECT_EQ(decoder.Count(name), 1) << name;
    EXPECT_EQ(decoder.Count("a1.img"), 0);  // the adopted picture is the cached preview
    session->Move(1, true);
    EXPECT_EQ(Shown(), "a2.img");
    EXPECT_EQ(decoder.Count("a2.img"), 1);
}

TEST_F(SessionFixture, AStaleDecodeIsCachedButNotShown) {
    decoder.held = {"a2.img"};
    session->Open(dir / "a1.img");
    ASSERT_EQ(Shown(), "a1.img");
    // The preload holds a2; the Show of a2 joins that decode instead of starting another.
    session->Move(1, true);
    session->Move(-1, true);
    EXPECT_EQ(Shown(), "a1.img");
    decoder.Release("a2.img");
    ASSERT_TRUE(Eventually([&] { return Cached(*session, dir / "a2.img"); }));
    ASSERT_TRUE(decoder.WaitFor([&] { return decoder.running == 0; }));
    for (const SessionEvent& e : Drain(*session))
        EXPECT_NE(NameOf(e.Path), "a2.img") << static_cast<int>(e.Kind);
    EXPECT_EQ(decoder.Count("a2.img"), 1);
}

TEST_F(SessionFixture, RequestFullDecodesOncePerShownPicture) {
    OpenSettled("a1.img");
    const DecodeRequest full = ImageSession::FullBox;
    session->RequestFull(dir / "a1.img");
    session->RequestFull(dir / "a1.img");
    session->RequestFull(dir / "A1.IMG");  // the mark ignores case
    EXPECT_EQ(Shown(SessionEventKind::FullImage), "a1.img");
    EXPECT_EQ(decoder.Count("a1.img", full), 1);
    // Not cached: the preview stays the one decoded into the preview box.
    SessionPreview p;
    ASSERT_TRUE(session->Previews().TryGet(dir / "a1.img", p));

    session->Reload();
    EXPECT_EQ(Shown(), "a1.img");
    session->RequestFull(dir / "a1.img");
    EXPECT_EQ(Shown(SessionEventKind::FullImage), "a1.img");
    EXPECT_EQ(decoder.Count("a1.img", full), 2);
}

TEST_F(SessionFixture, AdoptClearsTheFullRequestMark) {
    OpenSettled("a1.img");
    session->RequestFull(dir / "a1.img");
    EXPECT_EQ(Shown(SessionEventKind::FullImage), "a1.img");
    auto adopted = std::make_shared<const DecodedImage>(std::vector<uint8_t>(4 * 2 * 4, 'q'),
                                                        ImageInfo{}, 4, 2, 4, 2);
    session->Adopt(dir / "a1.img", adopted);
    EXPECT_EQ(session->Events().Count(), 0);  // the caller shows an adopted picture itself
    session->RequestFull(dir / "a1.img");
    EXPECT_EQ(Shown(SessionEventKind::FullImage), "a1.img");
    EXPECT_EQ(decoder.Count("a1.img", ImageSession::FullBox), 2);
    // The adopted picture is the cached preview.
    session->Move(1, true);
    session->Move(-1, true);
    auto e = WaitEvent(*session, waker, SessionEventKind::Image);
    e = WaitEvent(*session, waker, SessionEventKind::Image);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Image, adopted);
}

TEST_F(SessionFixture, ReloadAfterAnOutsideEditShowsTheNewPixels) {
    OpenSettled("a1.img");
    WriteText(dir / "a1.img", "yy");
    // Some file systems keep coarse times: a size change alone must also count.
    session->Reload();
    auto e = WaitEvent(*session, waker, SessionEventKind::Image);
    ASSERT_TRUE(e && e->Image);
    EXPECT_EQ(e->Image->Pixels().data()[0], 'y');
    EXPECT_EQ(decoder.Count("a1.img"), 2);

    // The same size, a later modification time.
    WriteText(dir / "a1.img", "zz");
    const timespec times[2] = {{0, UTIME_OMIT}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a1.img").c_str(), times, 0), 0);
    session->Reload();
    e = WaitEvent(*session, waker, SessionEventKind::Image);
    ASSERT_TRUE(e && e->Image);
    EXPECT_EQ(e->Image->Pixels().data()[0], 'z');

    // Unchanged: shown from the cache.
    session->Reload();
    EXPECT_EQ(session->Events().Count(), 1);
    EXPECT_EQ(decoder.Count("a1.img"), 3);
}

TEST_F(SessionFixture, DisposeWithDecodesRunning) {
    decoder.held = {"a1.img"};
    session->Open(dir / "a1.img");
    ASSERT_TRUE(decoder.WaitFor([&] { return decoder.running == 1; }));
    session->Dispose();
    session->Dispose();              // a second call does nothing more
    EXPECT_EQ(session->Count(), 3);  // the listing stays readable
    const int wakes = waker.Wakes();
    // The session itself goes while its decode still runs: the job holds only shared state.
    session.reset();
    decoder.Release("a1.img");
    ASSERT_TRUE(decoder.WaitFor([&] { return decoder.running == 0 && decoder.finished == 1; }));
    EXPECT_EQ(waker.Wakes(), wakes);
}

TEST_F(SessionFixture, DisposedSessionQueuesNothingAndKeepsNoPreviews) {
    decoder.held = {"a2.img", "a10.img"};
    session->Open(dir / "a1.img");
    ASSERT_EQ(Shown(), "a1.img");
    ASSERT_TRUE(decoder.WaitFor([&] { return decoder.running >= 1; }));
    session->Dispose();
    EXPECT_EQ(session->Previews().Count(), 0);
    decoder.Release("a2.img");
    decoder.Release("a10.img");
    ASSERT_TRUE(decoder.WaitFor([&] { return decoder.running == 0; }));
    EXPECT_EQ(session->Previews().Count(), 0);
    EXPECT_TRUE(Drain(*session).empty());
    session->Open(dir / "a2.img");
    session->Move(1, true);
    EXPECT_EQ(session->Index(), 0);
}

TEST(SessionPreload, FoldersOfOneAndTwoPictures) {
    ScratchFolder dir;
    WriteText(dir / "b1.img", "x");
    auto decoderOwner = std::make_shared<FakeDecoder>();
    auto wakerOwner = std::make_shared<Waker>();
    FakeDecoder& decoder = *decoderOwner;
    Waker& waker = *wakerOwner;
    {
        ImageSession s(decoder.Function(), IsImg, waker.Function());
        s.Open(dir / "b1.img");
        ASSERT_TRUE(WaitEvent(s, waker, SessionEventKind::Image));
        // Nothing to preload: the preload returns before posting any job. A short pause gives
        // a wrongly posted one the time to show itself.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(decoder.Count("b1.img"), 1);
        std::lock_guard lock(decoder.m);
        EXPECT_EQ(decoder.calls.size(), 1u);
    }
    WriteText(dir / "b2.img", "x");
    ImageSession s(decoder.Function(), IsImg, waker.Function());
    s.Open(dir / "b1.img");
    ASSERT_TRUE(WaitEvent(s, waker, SessionEventKind::Image));
    ASSERT_TRUE(Eventually([&] { return Cached(s, dir / "b2.img"); }));
    ASSERT_TRUE(decoder.WaitFor([&] { return decoder.running == 0; }));
    EXPECT_EQ(decoder.Count("b2.img"), 1);
    EXPECT_EQ(decoder.Count("b1.img"), 2);  // once per session
}

TEST_F(SessionFixture, JumpsAndTheirNoOps) {
    OpenSettled("a1.img");
    session->Jump(false);  // already first
    EXPECT_EQ(session->Events().Count(), 0);
    session->Jump(true);
    EXPECT_EQ(Shown(), "a10.img");
    EXPECT_EQ(session->Index(), 2);
    session->Jump(true);  // already last
    EXPECT_EQ(session->Events().Count(), 0);
    session->Jump(false);
    EXPECT_EQ(Shown(), "a1.img");

    // The opened file is not listed: Index -1, a jump to the first does nothing, to the last
    // goes there.
    session->Open(dir / "notes.txt");
    auto e = WaitEvent(*session, waker, SessionEventKind::Image);
    ASSERT_TRUE(e);
    EXPECT_EQ(NameOf(*session->CurrentPath()), "notes.txt");
    EXPECT_EQ(session->Index(), -1);
    session->Jump(false);
    EXPECT_EQ(session->Events().Count(), 0);
    session->Jump(true);
    EXPECT_EQ(Shown(), "a10.img");
}

TEST_F(SessionFixture, TheGuardStopsNavigationButNotReloadOrAdopt) {
    bool locked = true;
    session->NavigationGuard = [&] { return locked; };
    session->Open(dir / "a1.img");
    EXPECT_EQ(session->Count(), 0);
    auto image = std::make_shared<const DecodedImage>(std::vector<uint8_t>(32, 'q'), ImageInfo{}, 4,
                                                      2, 4, 2);
    session->Adopt(dir / "a1.img", image);
    EXPECT_EQ(session->Count(), 3);
    session->Move(1, true);
    session->Jump(true);
    EXPECT_EQ(session->Index(), 0);
    EXPECT_EQ(session->Events().Count(), 0);
    session->Reload();
    auto e = WaitEvent(*session, waker, SessionEventKind::Image);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Image, image);
    locked = false;
    session->Move(1, true);
    EXPECT_EQ(Shown(), "a2.img");
}

TEST_F(SessionFixture, FailuresArriveAsErrorEvents) {
    struct Case {
        int failure;
        const char* message;
    };
    const Case cases[] = {{1, "broken on purpose"},
                          {2, "There is not enough memory to open this picture."},
                          {3, "This picture could not be opened."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        session = std::make_unique<ImageSession>(decoder.Function(), IsImg, waker.Function());
        {
            std::lock_guard lock(decoder.m);
            decoder.failures = {{"a2.img", c.failure}};
        }
        session->Open(dir / "a2.img");
        auto e = WaitEvent(*session, waker, SessionEventKind::Error);
        ASSERT_TRUE(e);
        EXPECT_EQ(NameOf(e->Path), "a2.img");
        EXPECT_EQ(e->Message, c.message);
        EXPECT_FALSE(e->Image);
        session->RequestFull(dir / "a2.img");
        e = WaitEvent(*session, waker, SessionEventKind::Error);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Message, c.message);
        // A failed picture is not cached: going back decodes it again. A failed preload of
        // it (from a1) says nothing.
        session->Move(-1, true);
        EXPECT_EQ(Shown(), "a1.img");
        // a1's preload tries a2, then a10: once a10 is cached the a2 attempt is over, so the
        // move below cannot join it.
        ASSERT_TRUE(Eventually([&] { return Cached(*session, dir / "a10.img"); }));
        ASSERT_TRUE(decoder.WaitFor([&] { return decoder.running == 0; }));
        for (const SessionEvent& e2 : Drain(*session))
            EXPECT_NE(e2.Kind, SessionEventKind::Error);
        const int before = decoder.Count("a2.img");
        session->Move(1, true);
        EXPECT_TRUE(WaitEvent(*session, waker, SessionEventKind::Error));
        EXPECT_GT(decoder.Count("a2.img"), before);
    }
}

TEST_F(SessionFixture, AFolderChangeQueuesOneListChanged) {
    OpenSettled("a2.img");
    WriteText(dir / "a0.img", "x");
    WriteText(dir / "a3.img", "x");
    auto e = WaitEvent(*session, waker, SessionEventKind::ListChanged);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Path, dir / "a2.img");
    EXPECT_EQ(session->Count(), 5);
    EXPECT_EQ(session->Index(), 2);
    std::this_thread::sleep_for(400ms);  // past the watcher's debounce: no second event
    EXPECT_TRUE(Drain(*session).empty());

    session->SetOrder(0, true);
    e = WaitEvent(*session, waker, SessionEventKind::ListChanged);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Path, dir / "a2.img");
    EXPECT_EQ(NameOf(session->Files()->front()), "a10.img");
}

}  // namespace
