// The portal and file-manager calls over libdbus-1.
//
//   [SECTION] The bus
//   [SECTION] Building messages
//   [SECTION] File chooser
//   [SECTION] Open with and show items
#include "portal/Portal.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "text/Utf8Sequence.h"

namespace lumora::portal {

namespace {

// [SECTION] The bus

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kAnswerWait = std::chrono::milliseconds(5000);
constexpr auto kLateWait = std::chrono::milliseconds(25000);
constexpr const char* kResponseRule =
    "type='signal',interface='org.freedesktop.portal.Request',member='Response'";

using Clock = std::chrono::steady_clock;

// The session bus's address: the one named, else the runtime folder's socket, else none. Never
// libdbus's own lookup: without an address it autolaunches a bus (dbus-launch and a daemon that
// outlive the program), and a desktop without a session bus simply has no portal.
std::string SessionAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return "unix:path=" + socket;
}

struct Message {
    DBusMessage* m = nullptr;
    explicit Message(DBusMessage* message) : m(message) {}
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() {
        if (m) dbus_message_unref(m);
    }
};

// One call out on the bus: the reply it waits for and, for a file chooser, the Response of the
// request object it made. Filled in by the pump.
struct Awaited {
    DBusConnection* On = nullptr;
    dbus_uint32_t Serial = 0;
    std::string Path;  // the request object whose Response is wanted; empty: none
    DBusMessage* Reply = nullptr;
    DBusMessage* Response = nullptr;
    bool Lost = false;  // the connection ended first
    ~Awaited() {
        if (Reply) dbus_message_unref(Reply);
        if (Response) dbus_message_unref(Response);
    }
};
using AwaitedPtr = std::shared_ptr<Awaited>;

// The one connection of the process and the thread that reads it. The portal ends a request
// whose sender has left, so the connection stays open between calls (an "open with" chooser
// must not lose its caller when the call returns). Every call only sends and then waits for its
// own answer, which the pump hands to it: calls never wait on each other, and a file dialog
// left open holds nothing but its own caller. The pump runs only while something is awaited.
class Link {
public:
    static Link& Get() {
        // Never destroyed: a pump or a late wait may still run while the process exits.
        static auto* link = new Link();
        return *link;
    }

    // The connection with a reference for the caller, opened now when there is none (or the
    // old one hung up); null without a session bus.
    DBusConnection* Connection() {
        std::lock_guard opening(open_);
        {
            std::lock_guard lock(lock_);
            // libdbus sees a hang-up only when it reads: with no pump running, read what is
            // pending first, or the first call after a restart of the bus goes to the dead one.
            if (bus_ && pumped_.count(bus_) == 0) dbus_connection_read_write(bus_, 0);
            if (bus_ && dbus_connection_get_is_connected(bus_)) {
                dbus_connection_ref(bus_);
                return bus_;
            }
        }
        Drop();
        const std::string address = SessionAddress();
        if (address.empty()) return nullptr;
        DBusError error;
        dbus_error_init(&error);
        DBusConnection* c = dbus_connection_open_private(address.c_str(), &error);
        if (c && !dbus_bus_register(c, &error)) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
            c = nullptr;
        }
        dbus_error_free(&error);
        if (!c) return nullptr;
        dbus_connection_set_exit_on_disconnect(c, FALSE);
        // Listen before any call: a Response may come before the call's reply is read. No
        // error given: the rule is sent without waiting for the bus to confirm it.
        dbus_bus_add_match(c, kResponseRule, nullptr);
        std::lock_guard lock(lock_);
        bus_ = c;
        dbus_connection_ref(c);
        return c;
    }

    // Sends `call` on `c` with `a` awaiting its reply (and a Response on a->Path); false when
    // it could not be sent.
    bool Send(DBusConnection* c, DBusMessage* call, const AwaitedPtr& a) {
        a->On = c;
        std::unique_lock lock(lock_);
        awaited_.push_back(a);
        // The serial is known only once sent, and the reply may be read before this thread
        // notes it: the pump keeps replies nobody claimed yet.
        lock.unlock();
        dbus_uint32_t serial = 0;
        const bool sent = dbus_connection_send(c, call, &serial);
        lock.lock();
        if (!sent) {
            Remove(a);
            return false;
        }
        a->Serial = serial;
        Claim(a);
        if (pumped_.insert(c).second) {
            dbus_connection_ref(c);
            try {
                std::thread([this, c] { Pump(c); }).detach();
            } catch (...) {
                pumped_.erase(c);
                dbus_connection_unref(c);
                Remove(a);
                return false;
            }
        }
        return true;
    }

    // Waits until `ready` holds for `a`, until `until` at most; true when it holds.
    template <class Ready>
    bool Wait(const AwaitedPtr& a, std::optional<Clock::time_point> until, Ready ready) {
        std::unique_lock lock(lock_);
        for (;;) {
            if (ready(*a) || a->Lost) return ready(*a);
            if (until) {
                if (changed_.wait_until(lock, *until) == std::cv_status::timeout) return ready(*a);
            } else {
                changed_.wait(lock);
            }
        }
    }

    // An older portal names its request object itself, in the reply.
    void Watch(const AwaitedPtr& a, const std::string& path) {
        std::lock_guard lock(lock_);
        a->Path = path;
        Claim(a);
    }

    void Forget(const AwaitedPtr& a) {
        std::lock_guard lock(lock_);
        Remove(a);
    }

private:
    // Closes a connection that hung up. The caller holds open_.
    void Drop() {
        DBusConnection* old = nullptr;
        {
            std::lock_guard lock(lock_);
            old = bus_;
            bus_ = nullptr;
        }
        if (!old) return;
        dbus_connection_close(old);
        dbus_connection_unref(old);
    }

    void Remove(const AwaitedPtr& a) {
        awaited_.erase(std::remove(awaited_.begin(), awaited_.end(), a), awaited_.end());
    }

    // Hands `a` what came for it before it was noted. Called with lock_ held.
    void Claim(const AwaitedPtr& a) {
        for (auto it = unclaimed_.begin(); it != unclaimed_.end();) {
            // Serials and request paths repeat on another connection (a restarted bus).
            if (it->first != a->On) {
                ++it;
                continue;
            }
            DBusMessage* m = it->second;
            const bool reply = !a->Reply && a->Serial != 0 &&
                               dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_SIGNAL &&
                               dbus_message_get_reply_serial(m) == a->Serial;
            const char* path = dbus_message_get_path(m);
            const bool response = !a->Response && !a->Path.empty() &&
                                  dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_SIGNAL && path &&
                                  a->Path == path;
            if (reply || response) {
                (reply ? a->Reply : a->Response) = m;
                it = unclaimed_.erase(it);
            } else {
                ++it;
            }
        }
        changed_.notify_all();
    }

    // Called with lock_ held; takes the message.
    void Deliver(DBusConnection* c, DBusMessage* m) {
        const int type = dbus_message_get_type(m);
        if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
            const dbus_uint32_t serial = dbus_message_get_reply_serial(m);
            for (const AwaitedPtr& a : awaited_)
                if (a->On == c && a->Serial == serial && !a->Reply) {
                    a->Reply = m;
                    return;
                }
        } else if (dbus_message_is_signal(m, "org.freedesktop.portal.Request", "Response") &&
                   dbus_message_get_path(m)) {
            const std::string path = dbus_message_get_path(m);
            for (const AwaitedPtr& a : awaited_)
                if (a->On == c && a->Path == path && !a->Response) {
                    a->Response = m;
                    return;
                }
        } else {
            dbus_message_unref(m);
            return;
        }
        // Kept a while for a caller that has sent but not yet noted what it waits for.
        unclaimed_.emplace_back(c, m);
        while (unclaimed_.size() > 16) {
            dbus_message_unref(unclaimed_.front().second);
            unclaimed_.pop_front();
        }
    }

    void Pump(DBusConnection* c) {
        ::pthread_setname_np(::pthread_self(), "Lumora bus");
        for (;;) {
            {
                std::lock_guard lock(lock_);
                const bool wanted = std::any_of(awaited_.begin(), awaited_.end(),
                                                [c](const AwaitedPtr& a) { return a->On == c; });
                if (!wanted) {
                    pumped_.erase(c);
                    break;
                }
            }
            // A short read: a caller that has just sent waits for this thread's turn to write.
            const bool open = dbus_connection_read_write(c, 100) != 0;
            std::lock_guard lock(lock_);
            while (DBusMessage* m = dbus_connection_pop_message(c))
                Deliver(c, m);
            if (!open || !dbus_connection_get_is_connected(c)) {
                for (const AwaitedPtr& a : awaited_)
                    if (a->On == c) a->Lost = true;
                awaited_.erase(std::remove_if(awaited_.begin(), awaited_.end(),
                                              [c](const AwaitedPtr& a) { return a->On == c; }),
                               awaited_.end());
                pumped_.erase(c);
                changed_.notify_all();
                break;
            }
            changed_.notify_all();
        }
        dbus_connection_unref(c);
    }

    std::mutex open_;  // one opening at a time; never taken under lock_
    std::mutex lock_;
    std::condition_variable changed_;
    DBusConnection* bus_ = nullptr;
    std::set<DBusConnection*> pumped_;  // connections with a pump running
    std::vector<AwaitedPtr> awaited_;
    std::deque<std::pair<DBusConnection*, DBusMessage*>> unclaimed_;
};

// A connection reference held for one call.
struct Held {
    DBusConnection* c = nullptr;
    Held() : c(Link::Get().Connection()) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (c) dbus_connection_unref(c);
    }
};

// A one-shot call's end. The bus itself answers for a name nobody owns (ServiceUnknown, or a
// failed activation); NoReply means the owner left without answering; any other error came
// from the service. A call with no answer within kAnswerWait is silent; `onSilent`, when given,
// is told so then and the call stays out until kLateWait, for an answer that comes late (a
// portal still starting) is still an answer: the request is taken or refused once, never given
// up and then carried out behind the caller's back.
Delivery Delivered(DBusMessage* call, const std::function<void()>& onSilent, Clock::duration wait) {
    Held bus;
    if (!bus.c) return Delivery::Missing;
    auto a = std::make_shared<Awaited>();
    const Clock::time_point start = Clock::now();
    if (!Link::Get().Send(bus.c, call, a)) return Delivery::Missing;
    auto replied = [](const Awaited& w) { return w.Reply != nullptr; };
    bool got = Link::Get().Wait(a, start + std::min(wait, Clock::duration(kAnswerWait)), replied);
    if (!got && !a->Lost && onSilent) {
        onSilent();
        got = Link::Get().Wait(a, start + kLateWait, replied);
    } else if (!got && !a->Lost) {
        got = Link::Get().Wait(a, start + wait, replied);
    }
    Link::Get().Forget(a);
    if (a->Lost) return Delivery::Missing;
    if (!got) return Delivery::Silent;
    if (dbus_message_get_type(a->Reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN) return Delivery::Taken;
    const char* name = dbus_message_get_error_name(a->Reply);
    const std::string failure = name ? name : "";
    auto is = [&](const char* n) { return failure.rfind(n, 0) == 0; };
    if (is("org.freedesktop.DBus.Error.NoReply") || is("org.freedesktop.DBus.Error.Timeout") ||
        is("org.freedesktop.DBus.Error.TimedOut"))
        return Delivery::Silent;
    if (failure.empty() || is("org.freedesktop.DBus.Error.ServiceUnknown") ||
        is("org.freedesktop.DBus.Error.NameHasNoOwner") || is("org.freedesktop.DBus.Error.Spawn") ||
        is("org.freedesktop.DBus.Error.Disconnected"))
        return Delivery::Missing;
    return Delivery::Refused;
}

// [SECTION] Building messages

// Every string goes through BusText: libdbus aborts the process on a string that is not UTF-8.
void AppendString(DBusMessageIter* it, const std::string& s) {
    const std::string text = BusText(s);
    const char* p = text.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// One a{sv} entry whose value is a plain type.
template <class T>
void AppendOption(DBusMessageIter* dict, const char* key, int type, const char* signature,
                  T value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void AppendStringOption(DBusMessageIter* dict, const char* key, const std::string& value) {
    const std::string text = BusText(value);
    AppendOption(dict, key, DBUS_TYPE_STRING, "s", text.c_str());
}

void AppendBoolOption(DBusMessageIter* dict, const char* key, bool value) {
    AppendOption(dict, key, DBUS_TYPE_BOOLEAN, "b", static_cast<dbus_bool_t>(value));
}

// A path as the file chooser takes it ("current_folder" ay): its bytes and a closing NUL, since
// a file name need not be valid UTF-8 and the portal reads it as a C string.
void AppendPathOption(DBusMessageIter* dict, const char* key, const std::string& path) {
    DBusMessageIter entry, variant, bytes;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
    const char* data = path.c_str();
    dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                         static_cast<int>(path.size() + 1));
    dbus_message_iter_close_container(&variant, &bytes);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// "filters" a(sa(us)): each filter's name and its globs (kind 0).
void AppendFilters(DBusMessageIter* dict, const std::vector<Filter>& filters) {
    DBusMessageIter entry, variant, list;
    const char* key = "filters";
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list);
    for (const Filter& f : filters) {
        DBusMessageIter item, globs;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &item);
        AppendString(&item, f.Name);
        dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "(us)", &globs);
        for (const std::string& g : f.Globs) {
            DBusMessageIter pair;
            const dbus_uint32_t kind = 0;
            dbus_message_iter_open_container(&globs, DBUS_TYPE_STRUCT, nullptr, &pair);
            dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &kind);
            AppendString(&pair, g);
            dbus_message_iter_close_container(&globs, &pair);
        }
        dbus_message_iter_close_container(&item, &globs);
        dbus_message_iter_close_container(&list, &item);
    }
    dbus_message_iter_close_container(&variant, &list);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

std::string NextToken() {
    static std::atomic<uint32_t> counter{0};
    return "lumora" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// The object path of a request, as the portal names it from our unique name and token.
std::string RequestPath(DBusConnection* bus, const std::string& token) {
    std::string sender = dbus_bus_get_unique_name(bus) ? dbus_bus_get_unique_name(bus) : "";
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// The first string of the "uris" entry of a Response's results.
std::string FirstUri(DBusMessageIter* results) {
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return {};
    DBusMessageIter dict;
    dbus_message_iter_recurse(results, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant, list;
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!key || std::string(key) != "uris") continue;
        dbus_message_iter_next(&entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) return {};
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return {};
        dbus_message_iter_recurse(&variant, &list);
        if (dbus_message_iter_get_arg_type(&list) != DBUS_TYPE_STRING) return {};
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&list, &uri);
        return uri ? uri : "";
    }
    return {};
}

// [SECTION] File chooser

// What a Response says: the user's choice, or a cancel.
Choice ChoiceOf(DBusMessage* response) {
    DBusMessageIter it;
    dbus_uint32_t code = 2;
    if (dbus_message_iter_init(response, &it) &&
        dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
        dbus_message_iter_get_basic(&it, &code);
        dbus_message_iter_next(&it);
    }
    Choice choice{Answer::Cancelled, {}};
    if (code == 0) {
        choice.Uri = FirstUri(&it);
        if (!choice.Uri.empty()) choice.What = Answer::Chosen;
    }
    return choice;
}

// After the call's reply: follows the request object the portal named and waits (as long as
// the user takes) for its Response; Unavailable when the call failed or the bus went away.
Choice Answered(const AwaitedPtr& a) {
    if (!a->Reply || dbus_message_get_type(a->Reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN) return {};
    // Older portals answer with a handle of their own choosing.
    const char* returned = nullptr;
    if (dbus_message_get_args(a->Reply, nullptr, DBUS_TYPE_OBJECT_PATH, &returned,
                              DBUS_TYPE_INVALID) &&
        returned && a->Path != returned)
        Link::Get().Watch(a, returned);
    Link::Get().Wait(a, std::nullopt, [](const Awaited& w) { return w.Response != nullptr; });
    if (!a->Response) return {};
    return ChoiceOf(a->Response);
}

// Calls a FileChooser method and waits for its Response. A portal that has not answered the
// call within kAnswerWait reads as none (the caller asks another way); when its answer comes
// later after all, the dialog it then shows is still the user's: its choice goes to `late`.
Choice Choose(const char* method, const std::string& parent, const std::string& title,
              const std::function<void(DBusMessageIter*)>& options, const LateChoice& late) {
    Held bus;
    if (!bus.c) return {};
    const std::string token = NextToken();
    auto a = std::make_shared<Awaited>();
    a->Path = RequestPath(bus.c, token);

    Message call(dbus_message_new_method_call(kPortalName, kPortalPath,
                                              "org.freedesktop.portal.FileChooser", method));
    if (!call.m) return {};
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(call.m, &args);
    AppendString(&args, parent);
    AppendString(&args, title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    AppendStringOption(&dict, "handle_token", token);
    AppendBoolOption(&dict, "modal", true);
    options(&dict);
    dbus_message_iter_close_container(&args, &dict);

    const Clock::time_point start = Clock::now();
    if (!Link::Get().Send(bus.c, call.m, a)) return {};
    auto replied = [](const Awaited& w) { return w.Reply != nullptr; };
    if (Link::Get().Wait(a, start + kAnswerWait, replied) || a->Lost || !late) {
        Choice choice = a->Lost ? Choice{} : Answered(a);
        Link::Get().Forget(a);
        return choice;
    }
    // Silent so far: the caller goes on without the portal, and a thread of its own waits on.
    DBusConnection* c = bus.c;
    dbus_connection_ref(c);
    try {
        std::thread([a, c, late, until = start + kLateWait] {
            ::pthread_setname_np(::pthread_self(), "Lumora portal");
            Choice choice;
            if (Link::Get().Wait(a, until, [](const Awaited& w) { return w.Reply != nullptr; }))
                choice = Answered(a);
            Link::Get().Forget(a);
            dbus_connection_unref(c);
            if (choice.What == Answer::Chosen) {
                try {
                    late(choice);
                } catch (...) {
                    // The caller's hand-over failed; there is nobody left to tell.
                }
            }
        }).detach();
    } catch (...) {
        Link::Get().Forget(a);
        dbus_connection_unref(c);
    }
    return {};
}

}  // namespace

void NameSessionBus() {
    const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (named && *named) return;
    const std::string address = SessionAddress();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.empty() ? "disabled:" : address.c_str(), 1);
}

// The rule is libdbus's own check: well-formed sequences of at most four bytes, no overlong
// form, no surrogate, nothing past U+10FFFF, and no NUL (a string ends there on the bus).
std::string BusText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = text::Utf8SequenceLength(text, i, &cp);
        if (len > 0 && cp != 0) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            // One replacement per byte that starts no sequence: "caf\xE9" reads "caf\uFFFD".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string ParentOf(unsigned long x11Window) {
    if (x11Window == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "x11:%lx", x11Window);
    return text;
}

Choice SaveFile(const std::string& parent, const std::string& title, const std::string& folder,
                const std::string& currentName, const std::vector<Filter>& filters,
                const LateChoice& late) {
    return Choose(
        "SaveFile", parent, title,
        [&](DBusMessageIter* dict) {
            if (!folder.empty()) AppendPathOption(dict, "current_folder", folder);
            if (!currentName.empty()) AppendStringOption(dict, "current_name", currentName);
            if (!filters.empty()) AppendFilters(dict, filters);
        },
        late);
}

Choice PickFile(const std::string& parent, const std::string& title, const std::string& folder,
                const std::vector<Filter>& filters, const LateChoice& late) {
    return Choose(
        "OpenFile", parent, title,
        [&](DBusMessageIter* dict) {
            if (!folder.empty()) AppendPathOption(dict, "current_folder", folder);
            if (!filters.empty()) AppendFilters(dict, filters);
        },
        late);
}

Choice PickFolder(const std::string& parent, const std::string& title, const std::string& folder,
                  const LateChoice& late) {
    return Choose(
        "OpenFile", parent, title,
        [&](DBusMessageIter* dict) {
            AppendBoolOption(dict, "directory", true);
            if (!folder.empty()) AppendPathOption(dict, "current_folder", folder);
        },
        late);
}

// [SECTION] Open with and show items

Delivery OpenFile(const std::string& parent, const std::string& path,
                  const std::function<void()>& onSilent) {
    {
        Held bus;
        if (!bus.c || !dbus_connection_can_send_type(bus.c, DBUS_TYPE_UNIX_FD))
            return Delivery::Missing;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Delivery::Unreadable;
    Message call(dbus_message_new_method_call(kPortalName, kPortalPath,
                                              "org.freedesktop.portal.OpenURI", "OpenFile"));
    Delivery delivery = Delivery::Missing;
    if (call.m) {
        DBusMessageIter args, dict;
        dbus_message_iter_init_append(call.m, &args);
        AppendString(&args, parent);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UNIX_FD, &fd);  // libdbus keeps a dup
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
        AppendStringOption(&dict, "handle_token", NextToken());
        AppendBoolOption(&dict, "ask", true);
        dbus_message_iter_close_container(&args, &dict);
        delivery = Delivered(call.m, onSilent, kLateWait);
    }
    ::close(fd);
    return delivery;
}

Delivery ShowItems(const std::vector<std::string>& uris, const std::function<void()>& onSilent,
                   bool waitLate) {
    Message call(dbus_message_new_method_call("org.freedesktop.FileManager1",
                                              "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems"));
    if (!call.m) return Delivery::Missing;
    DBusMessageIter args, list;
    dbus_message_iter_init_append(call.m, &args);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list);
    for (const std::string& u : uris)
        AppendString(&list, u);
    dbus_message_iter_close_container(&args, &list);
    AppendString(&args, "");
    return Delivered(call.m, onSilent,
                     waitLate ? Clock::duration(kLateWait) : Clock::duration(kAnswerWait));
}

}  // namespace lumora::portal
