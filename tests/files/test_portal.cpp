// The desktop's D-Bus services on a private session bus (dbus-daemon) with a fake portal and
// file manager: the save dialog and the folder picker through the portal's file chooser, its
// answer arriving as a Response signal; Reveal through FileManager1.ShowItems; "open with"
// handing the portal an open file descriptor and "ask"; services that own their names but keep
// silent or refuse, told apart from missing ones.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/Dialogs.h"
#include "files/ShellOps.h"
#include "portal/Portal.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnv.h"
#include "support/TempPath.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// What the fake services were asked.
struct Seen {
    std::mutex lock;
    std::vector<std::string> shown;    // ShowItems URIs
    std::vector<std::string> methods;  // FileChooser / OpenURI methods called
    std::string currentName;           // SaveFile's current_name
    std::string title;                 // the title of the last FileChooser call
    // current_folder of each FileChooser call, as sent: its bytes, the closing NUL included;
    // "(none)" when the call had none.
    std::vector<std::string> folders;
    std::string parent;        // the parent window of the last call
    bool askedWithFd = false;  // OpenURI.OpenFile got a descriptor and ask=true
};

std::string StringOption(DBusMessageIter* dict, const char* wanted, bool* boolValue = nullptr) {
    for (; dbus_message_iter_get_arg_type(dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(dict)) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        if (std::string(key) != wanted) continue;
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
            const char* v = nullptr;
            dbus_message_iter_get_basic(&variant, &v);
            return v;
        }
        if (boolValue && dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(&variant, &b);
            *boolValue = b;
        }
    }
    return {};
}

// The bytes of an "ay" option, or "(none)".
std::string BytesOption(DBusMessageIter* dict, const char* wanted) {
    for (; dbus_message_iter_get_arg_type(dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(dict)) {
        DBusMessageIter entry, variant, bytes;
        dbus_message_iter_recurse(dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        if (std::string(key) != wanted) continue;
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&variant) != DBUS_TYPE_BYTE)
            return "(not ay)";
        dbus_message_iter_recurse(&variant, &bytes);
        const char* data = nullptr;
        int n = 0;
        dbus_message_iter_get_fixed_array(&bytes, &data, &n);
        return std::string(data, static_cast<size_t>(n));
    }
    return "(none)";
}

void ReplyPath(DBusConnection* c, DBusMessage* call, const std::string& path) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* p = path.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);
}

// Response(0, {"uris": [uri]}) on the request's path.
void Respond(DBusConnection* c, const std::string& path, const std::string& uri) {
    DBusMessage* signal =
        dbus_message_new_signal(path.c_str(), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter args, dict, entry, variant, list;
    dbus_message_iter_init_append(signal, &args);
    const dbus_uint32_t ok = 0;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &ok);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* key = "uris";
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
    const char* u = uri.c_str();
    dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &u);
    dbus_message_iter_close_container(&variant, &list);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
    dbus_message_iter_close_container(&args, &dict);
    dbus_connection_send(c, signal, nullptr);
    dbus_message_unref(signal);
}

std::string RequestPath(DBusMessage* call, const std::string& token) {
    std::string sender = dbus_message_get_sender(call);
    sender.erase(0, 1);
    for (char& ch : sender)
        if (ch == '.') ch = '_';
    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

void Serve(DBusConnection* c, DBusMessage* m, Seen& seen) {
    DBusMessageIter args;
    dbus_message_iter_init(m, &args);
    std::lock_guard lock(seen.lock);
    if (dbus_message_is_method_call(m, "org.freedesktop.FileManager1", "ShowItems")) {
        DBusMessageIter list;
        dbus_message_iter_recurse(&args, &list);
        for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING;
             dbus_message_iter_next(&list)) {
            const char* u = nullptr;
            dbus_message_iter_get_basic(&list, &u);
            seen.shown.push_back(u);
        }
        DBusMessage* reply = dbus_message_new_method_return(m);
        dbus_connection_send(c, reply, nullptr);
        dbus_message_unref(reply);
        return;
    }
    const char* member = dbus_message_get_member(m);
    const char* iface = dbus_message_get_interface(m);
    if (!member || !iface) return;
    const std::string method = std::string(iface) + "." + member;
    const char* parent = nullptr;
    dbus_message_iter_get_basic(&args, &parent);
    seen.parent = parent ? parent : "";
    seen.methods.push_back(method);
    dbus_message_iter_next(&args);
    if (method == "org.freedesktop.portal.OpenURI.OpenFile") {
        const bool fd = dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_UNIX_FD;
        dbus_message_iter_next(&args);
        DBusMessageIter dict;
        dbus_message_iter_recurse(&args, &dict);
        bool ask = false;
        StringOption(&dict, "ask", &ask);
        seen.askedWithFd = fd && ask;
        ReplyPath(c, m, "/org/freedesktop/portal/desktop/request/x/open");
        return;
    }
    const char* title = nullptr;
    dbus_message_iter_get_basic(&args, &title);
    seen.title = title ? title : "";
    dbus_message_iter_next(&args);
    DBusMessageIter dict;
    dbus_message_iter_recurse(&args, &dict);
    const std::string token = StringOption(&dict, "handle_token");
    dbus_message_iter_recurse(&args, &dict);
    if (method == "org.freedesktop.portal.FileChooser.SaveFile")
        seen.currentName = StringOption(&dict, "current_name");
    dbus_message_iter_recurse(&args, &dict);
    seen.folders.push_back(BytesOption(&dict, "current_folder"));
    const std::string path = RequestPath(m, token);
    ReplyPath(c, m, path);
    Respond(c, path,
            method == "org.freedesktop.portal.FileChooser.SaveFile"
                ? "file:///tmp/portal%20out/picture"
                : "file:///tmp/portal%20folder");
}

// libdbus reads the session bus address once per process, so every bus these tests start
// listens at the same socket: in a folder made on first use and removed when the program ends.
const std::string& BusFolder() {
    static const struct Folder {
        std::string path;
        Folder() {
            std::string pattern = ::lumora::test::TempPath("lumora-bus-XXXXXX");
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

// How the fake services meet a call. Hold keeps the call unanswered until the test answers it.
enum class Manner { Answer, Silent, Refuse, Hold };

// Collects what a desktop request came to, from whichever thread tells it.
class Told {
public:
    ShellOps::Outcome Sink() {
        return [state = state_](std::optional<std::string> failure) {
            std::lock_guard lock(state->lock);
            state->answers.push_back(std::move(failure));
        };
    }
    std::vector<std::optional<std::string>> Now() {
        std::lock_guard lock(state_->lock);
        return state_->answers;
    }
    // The answers once there is one, or after 20 s (a silent peer takes 5 s).
    std::vector<std::optional<std::string>> Wait() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Now().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Now();
    }

private:
    struct State {
        std::mutex lock;
        std::vector<std::optional<std::string>> answers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class PortalBus : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v dbus-daemon > /dev/null") != 0) GTEST_SKIP() << "no dbus";
        ASSERT_FALSE(BusFolder().empty());
        std::string pattern = ::lumora::test::TempPath("lumora-portal-XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        bus_.emplace("DBUS_SESSION_BUS_ADDRESS", Address());
        // No zenity: the portal's dialogs are the ones asked.
        path_.emplace("PATH", root_ + ":/usr/bin:/bin");
        // The daemon keeps folders of its own in the runtime folder: the test's, not the user's.
        runtime_.emplace("XDG_RUNTIME_DIR", root_);
        // No display, so an installed zenity is not asked.
        display_.emplace("DISPLAY", nullptr);
        wayland_.emplace("WAYLAND_DISPLAY", nullptr);
        ASSERT_NO_FATAL_FAILURE(StartBus());
    }

    void TearDown() override {
        StopBus();
        bus_.reset();
        path_.reset();
        runtime_.reset();
        display_.reset();
        wayland_.reset();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    static std::string Address() { return "unix:path=" + BusFolder() + "/bus"; }

    // A session bus with the fake portal and file manager on it.
    void StartBus() {
        const std::string socket = BusFolder() + "/bus";
        fs::remove(socket);
        daemon_ = test::StartPrivateBus(Address());
        ASSERT_GT(daemon_, 0) << "dbus-daemon did not start";
        ASSERT_TRUE(fs::exists(socket));

        DBusError error;
        dbus_error_init(&error);
        service_ = dbus_connection_open_private(Address().c_str(), &error);
        ASSERT_NE(service_, nullptr) << error.message;
        ASSERT_TRUE(dbus_bus_register(service_, &error));
        for (const char* name : {"org.freedesktop.FileManager1", "org.freedesktop.portal.Desktop"})
            dbus_bus_request_name(service_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
        dbus_error_free(&error);
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_ && dbus_connection_read_write(service_, 50))
                while (DBusMessage* m = dbus_connection_pop_message(service_)) {
                    if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                        if (manner_ == Manner::Hold) {
                            std::lock_guard lock(heldLock_);
                            held_.push_back(dbus_message_ref(m));
                        } else if (manner_ == Manner::Answer) {
                            Serve(service_, m, seen_);
                        } else if (manner_ == Manner::Refuse) {
                            DBusMessage* no = dbus_message_new_error(
                                m, "org.freedesktop.DBus.Error.AccessDenied", "not for you");
                            dbus_connection_send(service_, no, nullptr);
                            dbus_message_unref(no);
                        }
                        ++calls_;
                    }
                    dbus_message_unref(m);
                }
        });
    }

    // The held calls of one member ("ShowItems", "OpenFile", "SaveFile"), oldest first.
    std::vector<DBusMessage*> Held(const std::string& member) {
        std::lock_guard lock(heldLock_);
        std::vector<DBusMessage*> found;
        for (DBusMessage* m : held_)
            if (member == dbus_message_get_member(m)) found.push_back(m);
        return found;
    }
    // Answers a held call now, as the fake would have at once (or with an error).
    void Release(DBusMessage* m, bool refuse = false) {
        if (refuse) {
            DBusMessage* no =
                dbus_message_new_error(m, "org.freedesktop.DBus.Error.AccessDenied", "no");
            dbus_connection_send(service_, no, nullptr);
            dbus_message_unref(no);
        } else {
            Serve(service_, m, seen_);
        }
        dbus_connection_flush(service_);
    }

    void StopBus() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard lock(heldLock_);
            for (DBusMessage* m : held_)
                dbus_message_unref(m);
            held_.clear();
        }
        if (service_) {
            dbus_connection_close(service_);
            dbus_connection_unref(service_);
            service_ = nullptr;
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
            daemon_ = -1;
        }
    }

    std::string root_;
    std::optional<test::ScopedEnv> bus_, path_, runtime_, display_, wayland_;
    pid_t daemon_ = -1;
    DBusConnection* service_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<Manner> manner_{Manner::Answer};
    std::atomic<int> calls_{0};
    Seen seen_;
    std::mutex heldLock_;
    std::vector<DBusMessage*> held_;
};

TEST_F(PortalBus, DialogsRevealAndOpenWithGoThroughTheBus) {
    using namespace std::string_literals;
    // The chooser gets the folder and the bare name apart: a whole path as the name opened it in
    // "/" and saved a typed name there.
    EXPECT_EQ(ShellOps::SaveFile(0x2a00007, "/tmp/my pictures/holiday (converted).png",
                                 "PNG\0*.png\0"s, "png"),
              "/tmp/portal out/picture.png");
    EXPECT_EQ(ShellOps::PickFolder(0, "Where to?", "/tmp/my pictures"), "/tmp/portal folder");
    // The file manager took it: nothing to tell.
    Told revealed;
    ShellOps::Reveal("/tmp/some dir/a b.png", revealed.Sink());
    EXPECT_EQ(revealed.Wait(), (std::vector<std::optional<std::string>>{std::nullopt}));
    const std::string file = root_ + "/x.png";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fclose(f);
    }
    Told chosen;
    ShellOps::OpenWith(0x2a00007, file, chosen.Sink());
    EXPECT_EQ(chosen.Wait(), (std::vector<std::optional<std::string>>{std::nullopt}));

    std::lock_guard lock(seen_.lock);
    EXPECT_EQ(seen_.methods,
              (std::vector<std::string>{"org.freedesktop.portal.FileChooser.SaveFile",
                                        "org.freedesktop.portal.FileChooser.OpenFile",
                                        "org.freedesktop.portal.OpenURI.OpenFile"}));
    EXPECT_EQ(seen_.shown, (std::vector<std::string>{"file:///tmp/some%20dir/a%20b.png"}));
    EXPECT_EQ(seen_.currentName, "holiday (converted).png");
    EXPECT_EQ(seen_.folders,
              (std::vector<std::string>{"/tmp/my pictures"s + '\0', "/tmp/my pictures"s + '\0'}));
    EXPECT_TRUE(seen_.askedWithFd);
    EXPECT_EQ(seen_.parent, "x11:2a00007");
}

// A file name need not be UTF-8 (an old archive's or a memory card's Latin-1 "caf\xE9.jpg"),
// and libdbus ends the process on a string that is not: the save dialog's suggested name and
// the dialogs' titles reach the portal with U+FFFD for the bad bytes, while the folders go as
// their own bytes and the file manager gets a URI that keeps them percent-encoded.
TEST_F(PortalBus, NamesThatAreNotUtf8ReachTheServicesWhole) {
    using namespace std::string_literals;
    const struct {
        std::string name;
        std::string shown;  // the name as the portal shows it
        std::string uri;    // the name in the file manager's URI
    } cases[] = {
        {"caf\xE9", "caf\xEF\xBF\xBD", "caf%E9"},               // Latin-1
        {"\xFF\xFEx", "\xEF\xBF\xBD\xEF\xBF\xBDx", "%FF%FEx"},  // no UTF-8 byte at all
        {"caf\xC3", "caf\xEF\xBF\xBD", "caf%C3"},               // cut inside a sequence
        {"caf\xC3\xA9", "caf\xC3\xA9", "caf%C3%A9"},            // UTF-8: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const std::string folder = root_ + "/" + c.name;
        fs::create_directories(folder);
        const std::string picture = folder + "/" + c.name + ".jpg";
        std::ofstream(picture) << "";
        {
            std::lock_guard lock(seen_.lock);
            seen_.folders.clear();
            seen_.shown.clear();
            seen_.askedWithFd = false;
        }

        EXPECT_EQ(ShellOps::SaveFile(0, folder + "/" + c.name + " (converted).jpg",
                                     "JPEG\0*.jpg\0"s, "jpg"),
                  "/tmp/portal out/picture.jpg");
        {
            std::lock_guard lock(seen_.lock);
            EXPECT_EQ(seen_.currentName, c.shown + " (converted).jpg");
        }
        EXPECT_EQ(ShellOps::PickFolder(0, "Into " + c.name, folder), "/tmp/portal folder");
        Told revealed, chosen;
        ShellOps::Reveal(picture, revealed.Sink());
        EXPECT_EQ(revealed.Wait(), (std::vector<std::optional<std::string>>{std::nullopt}));
        ShellOps::OpenWith(0, picture, chosen.Sink());
        EXPECT_EQ(chosen.Wait(), (std::vector<std::optional<std::string>>{std::nullopt}));

        std::lock_guard lock(seen_.lock);
        EXPECT_EQ(seen_.title, "Into " + c.shown);
        EXPECT_EQ(seen_.folders, (std::vector<std::string>{folder + '\0', folder + '\0'}));
        EXPECT_EQ(seen_.shown, (std::vector<std::string>{"file://" + root_ + "/" + c.uri + "/" +
                                                         c.uri + ".jpg"}));
        EXPECT_TRUE(seen_.askedWithFd);
    }
}

// What a text becomes on the bus: each byte that starts no well-formed sequence (and a NUL)
// turns into U+FFFD, and the result passes libdbus's own check, which aborts the process where
// it fails.
TEST(BusText, EveryTextBecomesValidUtf8) {
    using namespace std::string_literals;
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string in, out;
    } cases[] = {
        {"holiday (converted).png", "holiday (converted).png"},
        {"", ""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBE\xF4\x8F\xBF\xBF", "\xEF\xBF\xBE\xF4\x8F\xBF\xBF"},  // U+FFFE, U+10FFFF
        {"caf\xE9.jpg", "caf" + r + ".jpg"},                               // Latin-1
        {"\xC0\xAF", r + r},                                               // overlong "/"
        {"\xE0\x80\xAF", r + r + r},                                       // overlong, 3 bytes
        {"\xED\xA0\x80", r + r + r},                                       // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},                               // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", r + r + r + r + r},                       // five bytes
        {"ab\xE2\x82", "ab" + r + r},                                      // cut at the end
        {"\xE2\x82x", r + r + "x"},                                        // cut in the middle
        {"\x80\xBF", r + r},                                               // lone continuations
        {"a\0b"s, "a" + r + "b"},                                          // a NUL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        const std::string out = portal::BusText(c.in);
        EXPECT_EQ(out, c.out);
        DBusError error;
        dbus_error_init(&error);
        EXPECT_TRUE(out.find('\0') == std::string::npos && dbus_validate_utf8(out.c_str(), &error))
            << (dbus_error_is_set(&error) ? error.message : "");
        dbus_error_free(&error);
    }
}

// A portal that owns its name but does not answer is not a missing one: "open with" returns at
// once and, when the call's wait is over, says the portal did not answer; one that answers with
// an error refused. Neither is "not running". A file manager that refuses, with no xdg-open to
// fall back on, is told as refusing.
TEST_F(PortalBus, SilentAndRefusingServicesAreToldApart) {
    const test::ScopedEnv noXdgOpen("PATH", root_);
    const struct {
        Manner manner;
        bool reveal;
        const char* told;
    } cases[] = {
        {Manner::Silent, false, ShellOps::kChooserSilent},
        {Manner::Refuse, false, ShellOps::kChooserRefused},
        {Manner::Refuse, true, ShellOps::kFileManagerRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        // A file of its own: a request for the same file would join the silent one still out.
        const std::string file = root_ + "/" + std::to_string(&c - cases) + ".png";
        std::ofstream(file) << "";
        manner_ = c.manner;
        const int before = calls_;
        Told told;
        if (c.reveal)
            ShellOps::Reveal(file, told.Sink());
        else
            ShellOps::OpenWith(0, file, told.Sink());
        if (c.manner == Manner::Silent) {
            // The call is out and unanswered, yet the caller already has its thread back.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (calls_ == before && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(before + 1, calls_.load());
            EXPECT_TRUE(told.Now().empty());
        }
        EXPECT_EQ(told.Wait(), (std::vector<std::optional<std::string>>{c.told}));
    }
}

// Polls until `done` holds, 40 s at most (a hang, never a measure).
template <class Done>
bool Until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Requests against services that hold every call: each is sent at once, none waiting for
// another's answer, and one that repeats a request still out joins it. Answers that come after
// the 5 s wait still count, once: a file manager answering late shows the file and xdg-open
// does not open the folder as well; a save dialog answered late still hands over its choice.
TEST_F(PortalBus, RequestsNeverWaitOnEachOtherAndLateAnswersCountOnce) {
    using namespace std::string_literals;
    manner_ = Manner::Hold;
    // xdg-open is at hand and notes every folder it is asked to open.
    const std::string opened = root_ + "/opened";
    const std::string tool = root_ + "/xdg-open";
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    ::chmod(tool.c_str(), 0755);
    for (const char* name : {"a.png", "b.png", "c.png"})
        std::ofstream(root_ + "/" + name) << "";
    // Held by a dialog's open call that nobody answers yet.
    std::promise<std::optional<std::string>> lateSave;
    std::thread save([&] {
        const DialogAnswer now =
            Dialogs::SaveFile(0, root_ + "/a (converted).png", "PNG\0*.png\0"s, "png",
                              [&](DialogAnswer late) { lateSave.set_value(late.Path); });
        EXPECT_FALSE(now.Shown);  // given up after the wait: the caller asks another way
    });
    ASSERT_TRUE(Until([&] { return Held("SaveFile").size() == 1; }));

    Told revealA, revealAAgain, revealB, openC;
    ShellOps::Reveal(root_ + "/a.png", revealA.Sink());
    ShellOps::OpenWith(0, root_ + "/c.png", openC.Sink());
    ShellOps::Reveal(root_ + "/b.png", revealB.Sink());
    ShellOps::Reveal(root_ + "/a.png", revealAAgain.Sink());
    // Every request reached its peer while the dialog and the others were still out; the
    // repeated one joined the first.
    ASSERT_TRUE(
        Until([&] { return Held("ShowItems").size() == 2 && Held("OpenFile").size() == 1; }));

    // The chooser's silence is told after its wait; the file manager's calls are still out.
    EXPECT_EQ(openC.Wait(), (std::vector<std::optional<std::string>>{ShellOps::kChooserSilent}));
    EXPECT_TRUE(revealA.Now().empty());
    save.join();  // the dialog's wait is over too

    // Now the late answers: a shows its file, b's file manager refuses (xdg-open then opens
    // its folder), and the save dialog's portal answers and the user picks a file.
    // The requests ran side by side: which call came first is not known, only what each asks.
    auto firstUri = [](DBusMessage* m) {
        DBusMessageIter args, list;
        dbus_message_iter_init(m, &args);
        dbus_message_iter_recurse(&args, &list);
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&list, &uri);
        return std::string(uri ? uri : "");
    };
    for (DBusMessage* m : Held("ShowItems"))
        Release(m, firstUri(m) != "file://" + root_ + "/a.png");
    Release(Held("SaveFile")[0]);
    EXPECT_EQ(revealA.Wait(), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(revealAAgain.Wait(), (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_EQ(revealB.Wait(), (std::vector<std::optional<std::string>>{std::nullopt}));
    auto saved = lateSave.get_future();
    ASSERT_EQ(saved.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(saved.get(), "/tmp/portal out/picture.png");
    std::ifstream in(opened);
    std::string folders((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(folders, root_ + "\n");  // b's folder, once; a's never
    EXPECT_EQ(calls_.load(), 4);
    std::lock_guard lock(seen_.lock);
    EXPECT_EQ(seen_.shown, (std::vector<std::string>{"file://" + root_ + "/a.png"}));
}

// The program keeps its connection between calls; a bus that restarted since the last call
// (here at the same address) is found again by the next dialog, not reported as missing.
TEST_F(PortalBus, ARestartedBusIsFoundAgain) {
    EXPECT_EQ(ShellOps::PickFolder(0, "Where to?"), "/tmp/portal folder");
    StopBus();
    ASSERT_NO_FATAL_FAILURE(StartBus());
    EXPECT_EQ(ShellOps::PickFolder(0, "Where to now?"), "/tmp/portal folder");
}

}  // namespace
}  // namespace lumora
