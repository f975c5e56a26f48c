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

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumora::portal {

namespace {

// [SECTION] The bus

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr int kCallTimeoutMs = 5000;

// One private connection for the process, kept open: the portal ends a request whose sender
// has left, so an "open with" chooser must not lose its caller when the call returns.
std::mutex g_lock;
DBusConnection* g_bus = nullptr;

// Without a bus address libdbus would try to autolaunch a bus through X11; a desktop without a
// session bus simply has no portal.
bool SessionBusKnown() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The connection, opened on first use; null without a session bus. Call with g_lock held.
DBusConnection* Bus() {
    // libdbus sees that the bus hung up (it restarted, or the session ended) only when it reads
    // from the connection: read what is pending first, or the first call after a restart goes
    // to the dead connection and the dialog is reported unavailable.
    if (g_bus) dbus_connection_read_write(g_bus, 0);
    if (g_bus && dbus_connection_get_is_connected(g_bus)) return g_bus;
    if (g_bus) {
        dbus_connection_close(g_bus);
        dbus_connection_unref(g_bus);
        g_bus = nullptr;
    }
    if (!SessionBusKnown()) return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    dbus_error_free(&error);
    if (!c) return nullptr;
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    g_bus = c;
    return g_bus;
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

// Sends a call and waits for its reply; null when it failed or nobody serves it. `failure`, when
// given, receives the error's name.
DBusMessage* CallAndWait(DBusConnection* bus, DBusMessage* call, std::string* failure = nullptr) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &error);
    if (failure) *failure = error.name ? error.name : "";
    dbus_error_free(&error);
    return reply;
}

// A one-shot call's end. The bus itself answers for a name nobody owns (ServiceUnknown, or a
// failed activation); NoReply means the owner kept silent until the wait ran out (or left
// without answering); any other error came from the service.
Delivery Delivered(DBusConnection* bus, DBusMessage* call) {
    std::string failure;
    Message reply(CallAndWait(bus, call, &failure));
    if (reply.m && dbus_message_get_type(reply.m) == DBUS_MESSAGE_TYPE_METHOD_RETURN)
        return Delivery::Taken;
    auto is = [&](const char* name) { return failure.rfind(name, 0) == 0; };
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

void AppendString(DBusMessageIter* it, const std::string& s) {
    const char* p = s.c_str();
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
    AppendOption(dict, key, DBUS_TYPE_STRING, "s", value.c_str());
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

// Calls a FileChooser method and waits (as long as the user takes) for its Response.
Choice Choose(const char* method, const std::string& parent, const std::string& title,
              const std::function<void(DBusMessageIter*)>& options) {
    std::lock_guard lock(g_lock);
    DBusConnection* bus = Bus();
    if (!bus) return {};
    const std::string token = NextToken();
    std::string handle = RequestPath(bus, token);
    // Listen before calling: the answer may come before the call's reply is read.
    const std::string rule =
        "type='signal',interface='org.freedesktop.portal.Request',member='Response'";
    dbus_bus_add_match(bus, rule.c_str(), nullptr);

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

    Message reply(CallAndWait(bus, call.m));
    if (!reply.m || dbus_message_get_type(reply.m) != DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        dbus_bus_remove_match(bus, rule.c_str(), nullptr);
        return {};
    }
    // Older portals answer with a handle of their own choosing.
    const char* returned = nullptr;
    if (dbus_message_get_args(reply.m, nullptr, DBUS_TYPE_OBJECT_PATH, &returned,
                              DBUS_TYPE_INVALID) &&
        returned)
        handle = returned;

    Choice choice;
    while (dbus_connection_read_write(bus, 1000)) {
        while (DBusMessage* raw = dbus_connection_pop_message(bus)) {
            Message m(raw);
            if (!dbus_message_is_signal(m.m, "org.freedesktop.portal.Request", "Response") ||
                !dbus_message_get_path(m.m) || handle != dbus_message_get_path(m.m))
                continue;
            DBusMessageIter it;
            dbus_uint32_t response = 2;
            if (dbus_message_iter_init(m.m, &it) &&
                dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32) {
                dbus_message_iter_get_basic(&it, &response);
                dbus_message_iter_next(&it);
            }
            choice.What = Answer::Cancelled;
            if (response == 0) {
                choice.Uri = FirstUri(&it);
                if (!choice.Uri.empty()) choice.What = Answer::Chosen;
            }
            dbus_bus_remove_match(bus, rule.c_str(), nullptr);
            return choice;
        }
    }
    // The bus went away while the dialog was open.
    return {};
}

}  // namespace

std::string ParentOf(unsigned long x11Window) {
    if (x11Window == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "x11:%lx", x11Window);
    return text;
}

Choice SaveFile(const std::string& parent, const std::string& title, const std::string& folder,
                const std::string& currentName, const std::vector<Filter>& filters) {
    return Choose("SaveFile", parent, title, [&](DBusMessageIter* dict) {
        if (!folder.empty()) AppendPathOption(dict, "current_folder", folder);
        if (!currentName.empty()) AppendStringOption(dict, "current_name", currentName);
        if (!filters.empty()) AppendFilters(dict, filters);
    });
}

Choice PickFile(const std::string& parent, const std::string& title, const std::string& folder,
                const std::vector<Filter>& filters) {
    return Choose("OpenFile", parent, title, [&](DBusMessageIter* dict) {
        if (!folder.empty()) AppendPathOption(dict, "current_folder", folder);
        if (!filters.empty()) AppendFilters(dict, filters);
    });
}

Choice PickFolder(const std::string& parent, const std::string& title, const std::string& folder) {
    return Choose("OpenFile", parent, title, [&](DBusMessageIter* dict) {
        AppendBoolOption(dict, "directory", true);
        if (!folder.empty()) AppendPathOption(dict, "current_folder", folder);
    });
}

// [SECTION] Open with and show items

Delivery OpenFile(const std::string& parent, const std::string& path) {
    std::lock_guard lock(g_lock);
    DBusConnection* bus = Bus();
    if (!bus || !dbus_connection_can_send_type(bus, DBUS_TYPE_UNIX_FD)) return Delivery::Missing;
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
        delivery = Delivered(bus, call.m);
    }
    ::close(fd);
    return delivery;
}

Delivery ShowItems(const std::vector<std::string>& uris) {
    std::lock_guard lock(g_lock);
    DBusConnection* bus = Bus();
    if (!bus) return Delivery::Missing;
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
    return Delivered(bus, call.m);
}

}  // namespace lumora::portal
