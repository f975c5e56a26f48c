// The "session" suite: one window's browsing session driven with fake decoders. Opening a
// picture and listing its folder, the wake callback, preloading of neighbours, wrapping moves,
// a decode failure as an Error event, and a slow decode of a picture already left that must
// never be shown late.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "browse/ImageSession.h"
#include "pixels/TestImage.h"
#include "selftest/SelfTest.h"
#include "selftest/Suites.h"

namespace lumora {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsImg(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".img";
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

void WriteX(const std::string& path) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "x";
    if (!f) throw std::runtime_error("cannot write " + path);
}

// The names the fake decoder was asked for; adds come from several decode tasks at once.
struct DecodedNames {
    std::mutex m;
    std::vector<std::string> names;
    void Add(const std::string& name) {
        std::lock_guard lock(m);
        names.push_back(name);
    }
    int Count(const std::string& name) {
        std::lock_guard lock(m);
        return static_cast<int>(std::count(names.begin(), names.end(), name));
    }
};

// The first event of `kind` within `milliseconds`; others are dropped. None at the deadline.
std::optional<SessionEvent> Wait(ImageSession& session, SessionEventKind kind, int milliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < deadline) {
        SessionEvent e;
        if (session.Events().TryDequeue(e)) {
            if (e.Kind == kind) return e;
            continue;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

// The expectation step: an Image event whose path ends with `name`. A missing event ends the
// suite, as reading its path would.
void Expect(ImageSession& session, const std::string& name, const std::string& message) {
    auto e = Wait(session, SessionEventKind::Image, 3000);
    if (!e) throw std::runtime_error("no picture arrived within 3000 ms: " + message);
    SelfTest::Check(EndsWith(e->Path, name), message);
}

}  // namespace

void SessionTests::Run() {
    namespace fs = std::filesystem;
    // Both sessions are disposed on every way out, also when a step throws.
    std::unique_ptr<ImageSession> S;
    std::unique_ptr<ImageSession> T;

    const std::string first = SelfTest::Join(SelfTest::Root(), "session");
    fs::create_directories(first);
    for (const char* name : {"a2.img", "a10.img", "a1.img", "notes.txt"})
        WriteX(SelfTest::Join(first, name));

    // Shared with the decode tasks, which may outlive a session by a moment.
    auto record = std::make_shared<DecodedNames>();
    auto wakes = std::make_shared<std::atomic<int>>(0);
    auto fake = [record](const std::string& path, const DecodeRequest&) {
        record->Add(NameOf(path));
        if (EndsWith(path, "a2.img")) throw std::runtime_error("broken on purpose");
        return TestImage::Generate(16, 8);
    };
    S = std::make_unique<ImageSession>(fake, IsImg, [wakes] { wakes->fetch_add(1); });

    S->Open(SelfTest::Join(first, "a1.img"));
    auto e = Wait(*S, SessionEventKind::Image, 3000);
    SelfTest::Check(e && e->Image && EndsWith(e->Path, "a1.img"), "open shows the file asked for");
    SelfTest::Check(S->Count() == 3 && S->Index() == 0,
                    "listing has the three images in natural order");
    SelfTest::Check(wakes->load() > 0, "the host is woken when an image is ready");

    std::this_thread::sleep_for(300ms);
    SelfTest::Check(record->Count("a10.img") > 0, "the previous picture is preloaded");

    const int n = record->Count("a10.img");
    S->Move(-1, S->Wrap().load());
    Expect(*S, "a10.img", "moving back wraps to the last picture");
    SelfTest::Check(record->Count("a10.img") == n, "a preloaded picture is not decoded again");

    S->Move(-1, S->Wrap().load());
    e = Wait(*S, SessionEventKind::Error, 3000);
    if (!e) throw std::runtime_error("no error arrived within 3000 ms for a2.img");
    SelfTest::Check(
        EndsWith(e->Path, "a2.img") && e->Message.value_or("").find("broken") != std::string::npos,
        "a decode failure arrives as an error event");

    S->Move(1, S->Wrap().load());
    Expect(*S, "a10.img", "navigation continues after an error");
    S->Dispose();

    const std::string second = SelfTest::Join(SelfTest::Root(), "session2");
    fs::create_directories(second);
    for (const char* name : {"b1.img", "b2.img"})
        WriteX(SelfTest::Join(second, name));
    auto slow = [](const std::string& path, const DecodeRequest&) {
        if (EndsWith(path, "b2.img")) std::this_thread::sleep_for(400ms);
        return TestImage::Generate(16, 8);
    };
    T = std::make_unique<ImageSession>(slow, IsImg, [] {});

    T->Open(SelfTest::Join(second, "b1.img"));
    Expect(*T, "b1.img", "second session opens b1");
    T->Move(1, T->Wrap().load());
    T->Move(-1, T->Wrap().load());
    Expect(*T, "b1.img", "b1 shows again at once");

    std::this_thread::sleep_for(700ms);
    bool late = false;
    SessionEvent left;
    while (T->Events().TryDequeue(left))
        late |= left.Kind == SessionEventKind::Image && EndsWith(left.Path, "b2.img");
    SelfTest::Check(!late, "the slow decode of the picture the user left is not shown late");

    T->Dispose();
    S->Dispose();
}

}  // namespace lumora
