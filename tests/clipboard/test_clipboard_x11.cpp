// The clipboard on a real X server (run under xvfb-run), with xclip as the other program: what
// we copy reads back in xclip, what xclip offers pastes here, large transfers go by INCR both
// ways, and broken, oversized or silent offers never hang a paste, of a picture or of a text
// field's text.
#include <gtest/gtest.h>
#include <png.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "export/PngWriter.h"
#include "files/ClipboardOps.h"
#include "files/ClipboardText.h"
#include "files/DibFormat.h"
#include "files/PictureLimits.h"
#include "owner/OwnerProcess.h"
#include "support/TempPath.h"
#include "x11clip/Clipboard.h"
#include "x11clip/UriList.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

class ClipboardX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = ::lumora::test::TempPath("lumora-clip-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        if (std::system("command -v xclip > /dev/null") != 0) GTEST_SKIP() << "no xclip";
    }

    static std::string Path(const std::string& name) { return dir_ + "/" + name; }

    static void Write(const std::string& path, const Bytes& bytes) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }

    static Bytes ReadFile(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // What xclip reads from CLIPBOARD for a target.
    static Bytes XclipOut(const std::string& target) {
        const std::string out = Path("xclip-out");
        fs::remove(out);
        const std::string cmd =
            "timeout 20 xclip -o -selection clipboard -t '" + target + "' > '" + out + "'";
        if (std::system(cmd.c_str()) != 0) return {};
        return ReadFile(out);
    }

    // xclip takes CLIPBOARD with a file's bytes as one target, and serves them in the
    // background until another program takes the clipboard. Waits until it answers.
    static void XclipOffer(const std::string& target, const Bytes& bytes) {
        const std::string in = Path("xclip-in");
        Write(in, bytes);
        const std::string cmd = "xclip -i -selection clipboard -t '" + target + "' '" + in +
                                "' > /dev/null 2>&1 < /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (int i = 0; i < 100; ++i) {
            const Bytes t = XclipOut("TARGETS");
            if (std::string(t.begin(), t.end()).find(target) != std::string::npos) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "xclip never offered " << target;
    }

    static std::string dir_;
};

std::string ClipboardX11::dir_;

Bytes Noise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes px(static_cast<size_t>(w) * h * 4);
    for (uint8_t& b : px)
        b = static_cast<uint8_t>(rng());
    return px;
}

// libpng's reading of a PNG, as RGBA8.
Bytes DecodePng(const Bytes& png, int32_t* w, int32_t* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    Bytes px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
    *w = static_cast<int32_t>(image.width);
    *h = static_cast<int32_t>(image.height);
    return px;
}

TEST_F(ClipboardX11, CopiedPictureReadsBackInAnotherProgram) {
    // Large enough that both targets leave by INCR.
    const int32_t w = 900, h = 700;
    const Bytes px = Noise(w, h, 1);
    const DecodedImage image(px, ImageInfo{}, w, h, w, h);
    ASSERT_TRUE(ClipboardOps::SetPicture(0, image));

    int32_t pw = 0, ph = 0;
    EXPECT_EQ(DecodePng(XclipOut("image/png"), &pw, &ph), px);
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);

    const Bytes bmp = XclipOut("image/bmp");
    const auto fromBmp = DibFormat::ParseBmp(bmp);
    ASSERT_TRUE(fromBmp);
    EXPECT_EQ(fromBmp->Pixels(), px);

    const Bytes targets = XclipOut("TARGETS");
    const std::string t(targets.begin(), targets.end());
    for (const char* name : {"TARGETS", "TIMESTAMP", "image/png", "image/bmp"})
        EXPECT_NE(t.find(name), std::string::npos) << name;

    // Our own paste takes the PNG first.
    const PasteResult own = ClipboardOps::GetPasted(0);
    ASSERT_TRUE(own.Found);
    ASSERT_TRUE(own.Png);
    EXPECT_EQ(DecodePng(*own.Png, &pw, &ph), px);
}

TEST_F(ClipboardX11, TextAndFilesReadBackInAnotherProgram) {
    const std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80 line\nnext";
    ASSERT_TRUE(ClipboardOps::SetText(0, text));
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
        const Bytes got = XclipOut(target);
        EXPECT_EQ(std::string(got.begin(), got.end()), text) << target;
    }

    const std::vector<std::string> files = {"/tmp/a b/caf\xC3\xA9.png", "/tmp/100%.jpg"};
    ASSERT_TRUE(ClipboardOps::SetFiles(0, files));
    const Bytes uris = XclipOut("text/uri-list");
    EXPECT_EQ(std::string(uris.begin(), uris.end()),
              "file:///tmp/a%20b/caf%C3%A9.png\r\nfile:///tmp/100%25.jpg\r\n");
    const Bytes gnome = XclipOut("x-special/gnome-copied-files");
    EXPECT_EQ(std::string(gnome.begin(), gnome.end()),
              "copy\nfile:///tmp/a%20b/caf%C3%A9.png\nfile:///tmp/100%25.jpg");
}

TEST_F(ClipboardX11, OfferedFileListPastesItsFirstFile) {
    std::vector<std::string> paths;
    for (const char* name : {"one.png", "two png.png", "three.png"}) {
        paths.push_back(Path(name));
        Write(paths.back(), Bytes{1});
    }
    const std::string list = "# copied\r\n" + x11clip::FormatUriList(paths);
    XclipOffer("text/uri-list", Bytes(list.begin(), list.end()));
    const PasteResult r = ClipboardOps::GetPasted(0);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Path, paths[0]);
    EXPECT_FALSE(r.Png || r.Image || r.Refusal);
}

TEST_F(ClipboardX11, ForeignUrisAreNotFound) {
    const std::string list =
        "http://example.com/a.png\r\nfile://otherhost/b.png\r\nfile:///bad%zz\r\n";
    XclipOffer("text/uri-list", Bytes(list.begin(), list.end()));
    EXPECT_FALSE(ClipboardOps::GetPasted(0).Found);
}

TEST_F(ClipboardX11, OversizedPngPastesAsTheRefusal) {
    const int32_t w = 20000, h = 100;
    const Bytes png = PngWriter::Encode(w, h, Bytes(static_cast<size_t>(w) * h * 4, 0), w * 4);
    XclipOffer("image/png", png);
    const PasteResult r = ClipboardOps::GetPasted(0);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Refusal,
              "The pasted picture is 20000 x 100; Lumora can show pictures up to "
              "16384 pixels on a side.");
    EXPECT_FALSE(r.Png || r.Image || r.Path);
}

// Only the heads: a refusal must come from the first bytes, without the pixels.
TEST_F(ClipboardX11, OversizedHeadsAloneAreRefused) {
    Bytes bmp = DibFormat::BuildBmpV5(1, 1, Bytes(4, 0));
    bmp.resize(DibFormat::BmpHeadSize + DibFormat::V5HeaderSize);
    const auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(bmp, 14 + 4, 20000);
    put32(bmp, 14 + 8, 100);
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0,  0, 13, 'I', 'H',
                       'D',  'R', 0,   0,   0x75, 0x30, 0,    0,    0, 10, 8, 6,  0,   0};
    const std::tuple<const char*, Bytes, const char*> cases[] = {
        {"image/bmp", bmp, "20000 x 100"},
        {"image/png", png, "30000 x 10"},
    };
    for (const auto& [target, bytes, size] : cases) {
        XclipOffer(target, bytes);
        const PasteResult r = ClipboardOps::GetPasted(0);
        EXPECT_TRUE(r.Found) << target;
        EXPECT_EQ(r.Refusal, "The pasted picture is "s + size +
                                 "; Lumora can show pictures up to 16384 pixels on a side.");
    }
}

TEST_F(ClipboardX11, OfferedPngPastesUnchangedEvenWhenLarge) {
    // Noise does not compress: over 16 MB, so xclip sends it by INCR.
    const int32_t w = 2400, h = 1800;
    const Bytes png = PngWriter::Encode(w, h, Noise(w, h, 7), w * 4);
    XclipOffer("image/png", png);
    const PasteResult r = ClipboardOps::GetPasted(0);
    ASSERT_TRUE(r.Found);
    ASSERT_TRUE(r.Png);
    EXPECT_EQ(*r.Png, png);
}

TEST_F(ClipboardX11, OfferedBitmapPastesAsAPicture) {
    const Bytes px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    XclipOffer("image/bmp", DibFormat::BuildBmpV5(3, 1, px));
    PasteResult r = ClipboardOps::GetPasted(0);
    ASSERT_TRUE(r.Found);
    ASSERT_TRUE(r.Image);
    EXPECT_EQ(r.Image->Pixels(), px);

    Bytes wrongHead = DibFormat::BuildBmpV5(3, 1, px);
    wrongHead[0] = 'P';
    XclipOffer("image/bmp", wrongHead);
    EXPECT_FALSE(ClipboardOps::GetPasted(0).Found);

    Bytes truncated = DibFormat::BuildBmpV5(4, 4, Bytes(64, 9));
    truncated.resize(100);
    XclipOffer("image/bmp", truncated);
    EXPECT_FALSE(ClipboardOps::GetPasted(0).Found);
}

TEST_F(ClipboardX11, NonUtf8TextReadsWithReplacementCharacters) {
    XclipOffer("UTF8_STRING", Bytes{'a', 0xFF, 'b'});
    ASSERT_TRUE(ClipboardOps::Open(0));
    const auto text = ClipboardOps::Read(ClipboardOps::CfUnicodeText);
    ClipboardOps::Close();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, (Bytes{'a', 0, 0xFD, 0xFF, 'b', 0, 0, 0}));
    // Text alone is nothing to paste.
    EXPECT_FALSE(ClipboardOps::GetPasted(0).Found);
}

TEST_F(ClipboardX11, SilentOwnerEndsThePasteInTime) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
    XSync(d, False);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ClipboardOps::GetPasted(0).Found);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    XCloseDisplay(d);
}

using Clock = std::chrono::steady_clock;
using lumora::testing::TrickleOwner;

// One byte every 300 ms keeps every wait short of its 2 s of silence: only the paste's own
// deadline ends it, with a sentence, and no bytes.
TEST_F(ClipboardX11, TricklingOwnerEndsAtThePastesDeadline) {
    TrickleOwner owner("image/png", 1 << 20, 1, 300);
    ASSERT_TRUE(owner.Owning());
    const auto start = Clock::now();
    const PasteResult r = ClipboardOps::GetPasted(0, {start + std::chrono::milliseconds(1500), {}});
    const auto took = Clock::now() - start;
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Problem, ClipboardOps::TooSlowText());
    EXPECT_FALSE(r.Png || r.Image || r.Path || r.Refusal);
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(4));
}

// A stop from another thread (Esc in the window) ends the paste at once, and the clipboard
// serves the next paste as before.
TEST_F(ClipboardX11, AStopEndsThePasteAtOnce) {
    {
        TrickleOwner owner("image/png", 1 << 20, 1, 300);
        ASSERT_TRUE(owner.Owning());
        std::stop_source stop;
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            stop.request_stop();
        });
        const auto start = Clock::now();
        const PasteResult r =
            ClipboardOps::GetPasted(0, {start + std::chrono::seconds(60), stop.get_token()});
        const auto took = Clock::now() - start;
        stopper.join();
        EXPECT_TRUE(r.Cancelled);
        EXPECT_FALSE(r.Found || r.Problem || r.Png);
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        // Stopped before it starts: nothing is asked of the owner.
        EXPECT_TRUE(
            ClipboardOps::GetPasted(0, {Clock::now() + std::chrono::seconds(60), stop.get_token()})
                .Cancelled);
    }
    const Bytes png = PngWriter::Encode(3, 2, Noise(3, 2, 5), 12);
    XclipOffer("image/png", png);
    const PasteResult next = ClipboardOps::GetPasted(0);
    ASSERT_TRUE(next.Png);
    EXPECT_EQ(*next.Png, png);
}

// More than the largest picture can need is refused when the owner announces it, before a
// byte moves.
TEST_F(ClipboardX11, AnOwnerAnnouncingMoreThanAnyPictureIsRefused) {
    TrickleOwner owner("image/png", PictureLimits::MaxPastedBytes + 1, 1 << 16, 0);
    ASSERT_TRUE(owner.Owning());
    const auto start = Clock::now();
    const PasteResult r = ClipboardOps::GetPasted(0);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.Problem, ClipboardOps::TooMuchText());
    EXPECT_FALSE(r.Png);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// A clipboard manager in miniature, on its own connection: owns CLIPBOARD_MANAGER and, asked to
// SAVE_TARGETS, fetches image/png from CLIPBOARD before it confirms. Gives what it fetched.
Bytes FakeManager(std::promise<void>& ready) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        ready.set_value();
        return {};
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    const Atom save = XInternAtom(d, "SAVE_TARGETS", False);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom png = XInternAtom(d, "image/png", False);
    const Atom into = XInternAtom(d, "FAKE_MANAGER_DATA", False);
    XSetSelectionOwner(d, manager, w, CurrentTime);
    XSync(d, False);
    ready.set_value();
    auto next = [d](XEvent* e) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (XPending(d) > 0) {
                XNextEvent(d, e);
                return true;
            }
            pollfd fd = {ConnectionNumber(d), POLLIN, 0};
            ::poll(&fd, 1, 100);
        }
        return false;
    };
    Bytes got;
    XEvent e;
    while (next(&e)) {
        if (e.type != SelectionRequest || e.xselectionrequest.target != save) continue;
        const XSelectionRequestEvent request = e.xselectionrequest;
        XConvertSelection(d, clipboard, png, into, w, CurrentTime);
        while (next(&e) && e.type != SelectionNotify) {
        }
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, into, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
            got.assign(data, data + count);
            XFree(data);
        }
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.property = request.property;
        reply.time = request.time;
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XSync(d, False);
        break;
    }
    XCloseDisplay(d);
    return got;
}

TEST_F(ClipboardX11, ClipboardManagerTakesTheCopyOnHandOver) {
    const Bytes px = Noise(8, 8, 3);
    ASSERT_TRUE(ClipboardOps::SetPicture(0, DecodedImage(px, ImageInfo{}, 8, 8, 8, 8)));
    std::promise<void> ready;
    auto manager = std::async(std::launch::async, [&ready] { return FakeManager(ready); });
    ready.get_future().wait();
    x11clip::Clipboard* clipboard = x11clip::Clipboard::Get();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_TRUE(clipboard->HandOver(std::chrono::seconds(5)));
    int32_t w = 0, h = 0;
    EXPECT_EQ(DecodePng(manager.get(), &w, &h), px);
}

// [SECTION] Text for a text field

TEST_F(ClipboardX11, TextForAFieldIsTheStartOfTheOfferedText) {
    using namespace std::chrono_literals;
    // The two bytes of U+00E9 straddle the 16-byte cut: the character goes whole or not at all.
    const std::string cutInside = "abcdefghijklmno\xC3\xA9 and more";
    const struct {
        std::string target;
        std::string offered;
        size_t most;
        std::string pasted;
    } cases[] = {
        {"UTF8_STRING", "/home/me/Pictures/caf\xC3\xA9.png", 4096,
         "/home/me/Pictures/caf\xC3\xA9.png"},
        {"text/plain;charset=utf-8", "plain text", 4096, "plain text"},
        {"UTF8_STRING", cutInside, 16, "abcdefghijklmno"},
        {"UTF8_STRING", std::string(1 << 20, 'x'), 16, std::string(16, 'x')},  // never moved whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered.substr(0, 40));
        XclipOffer(c.target, Bytes(c.offered.begin(), c.offered.end()));
        const ClipboardTextAnswer answer = ClipboardText::Get(2000ms, c.most);
        EXPECT_FALSE(answer.Late);
        ASSERT_TRUE(answer.Text);
        EXPECT_EQ(c.pasted, *answer.Text);
    }
    // Our own copy reads back too (served by this process's own clipboard thread).
    ASSERT_TRUE(ClipboardOps::SetText(0, "own"));
    EXPECT_EQ("own", ClipboardText::Get(2000ms, 16).Text.value_or("-"));
    // A picture is no text.
    XclipOffer("image/png", PngWriter::Encode(2, 2, Noise(2, 2, 1), 8));
    const ClipboardTextAnswer picture = ClipboardText::Get(2000ms, 16);
    EXPECT_FALSE(picture.Late);
    EXPECT_FALSE(picture.Text);
}

TEST_F(ClipboardX11, SilentOwnerLeavesATextFieldWaitingOnlyBriefly) {
    using namespace std::chrono_literals;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), w, CurrentTime);
    XSync(d, False);
    for (int i = 0; i < 3; ++i) {  // later pastes wait for the same fetch, never longer
        const auto start = std::chrono::steady_clock::now();
        const ClipboardTextAnswer answer = ClipboardText::Get(200ms, 4096);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
        EXPECT_TRUE(answer.Late);
        EXPECT_FALSE(answer.Text);
    }
    XCloseDisplay(d);
    // Once the silent fetch has given up, a new owner's text comes through.
    XclipOffer("UTF8_STRING", Bytes{'o', 'k'});
    std::optional<std::string> text;
    for (int i = 0; i < 50 && !text; ++i)
        text = ClipboardText::Get(200ms, 4096).Text;
    EXPECT_EQ("ok", text.value_or("-"));
}

TEST(ClipboardTextRules, ACharacterCutAtTheEndIsDropped) {
    const struct {
        std::string bytes, kept;
    } cases[] = {
        {"abc", "abc"},
        {"ab\xC3", "ab"},                            // two-byte lead alone
        {"ab\xC3\xA9", "ab\xC3\xA9"},                // whole
        {"a\xE2\x82", "a"},                          // three-byte, one short
        {"a\xE2\x82\xAC", "a\xE2\x82\xAC"},          // whole euro sign
        {"\xF0\x9F\x98", ""},                        // four-byte, one short
        {"a\x80\x80\x80\x80", "a\x80\x80\x80\x80"},  // damage is left to the reader
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.kept, ClipboardText::WithoutCutCharacter(c.bytes)) << c.bytes;
}

}  // namespace
}  // namespace lumora
