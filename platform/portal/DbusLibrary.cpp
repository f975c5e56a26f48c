// libdbus-1, bound on the first call to the desktop's services (a file chooser, "open with",
// showing a file in its folder): the program starts without it. The functions are libdbus's as
// its header declares them; the variadic argument reader is written out below the list, over
// the library's own va_list form.
#include <dbus/dbus.h>

#include <cstdarg>

#include "dynlib/LazyLibrary.h"

#define LUMORA_DBUS_FUNCTIONS(X)                                                                   \
    X(void, dbus_error_init, (DBusError * error), (error))                                         \
    X(void, dbus_error_free, (DBusError * error), (error))                                         \
    X(DBusConnection*, dbus_connection_open_private, (const char* address, DBusError* error),      \
      (address, error))                                                                            \
    X(dbus_bool_t, dbus_bus_register, (DBusConnection * connection, DBusError * error),            \
      (connection, error))                                                                         \
    X(const char*, dbus_bus_get_unique_name, (DBusConnection * connection), (connection))          \
    X(void, dbus_bus_add_match, (DBusConnection * connection, const char* rule, DBusError* error), \
      (connection, rule, error))                                                                   \
    X(void, dbus_bus_remove_match,                                                                 \
      (DBusConnection * connection, const char* rule, DBusError* error),                           \
      (connection, rule, error))                                                                   \
    X(dbus_bool_t, dbus_connection_can_send_type, (DBusConnection * connection, int type),         \
      (connection, type))                                                                          \
    X(void, dbus_connection_close, (DBusConnection * connection), (connection))                    \
    X(void, dbus_connection_unref, (DBusConnection * connection), (connection))                    \
    X(dbus_bool_t, dbus_connection_get_is_connected, (DBusConnection * connection), (connection))  \
    X(DBusMessage*, dbus_connection_pop_message, (DBusConnection * connection), (connection))      \
    X(dbus_bool_t, dbus_connection_read_write,                                                     \
      (DBusConnection * connection, int timeout_milliseconds), (connection, timeout_milliseconds)) \
    X(dbus_bool_t, dbus_connection_send,                                                           \
      (DBusConnection * connection, DBusMessage * message, dbus_uint32_t * client_serial),         \
      (connection, message, client_serial))                                                        \
    X(DBusConnection*, dbus_connection_ref, (DBusConnection * connection), (connection))           \
    X(void, dbus_connection_set_exit_on_disconnect,                                                \
      (DBusConnection * connection, dbus_bool_t exit_on_disconnect),                               \
      (connection, exit_on_disconnect))                                                            \
    X(DBusMessage*, dbus_message_new_method_call,                                                  \
      (const char* bus_name, const char* path, const char* iface, const char* method),             \
      (bus_name, path, iface, method))                                                             \
    X(void, dbus_message_unref, (DBusMessage * message), (message))                                \
    X(const char*, dbus_message_get_path, (DBusMessage * message), (message))                      \
    X(int, dbus_message_get_type, (DBusMessage * message), (message))                              \
    X(dbus_uint32_t, dbus_message_get_reply_serial, (DBusMessage * message), (message))            \
    X(const char*, dbus_message_get_error_name, (DBusMessage * message), (message))                \
    X(dbus_bool_t, dbus_message_is_signal,                                                         \
      (DBusMessage * message, const char* iface, const char* signal_name),                         \
      (message, iface, signal_name))                                                               \
    X(dbus_bool_t, dbus_message_get_args_valist,                                                   \
      (DBusMessage * message, DBusError * error, int first_arg_type, va_list var_args),            \
      (message, error, first_arg_type, var_args))                                                  \
    X(dbus_bool_t, dbus_message_iter_init, (DBusMessage * message, DBusMessageIter * iter),        \
      (message, iter))                                                                             \
    X(void, dbus_message_iter_init_append, (DBusMessage * message, DBusMessageIter * iter),        \
      (message, iter))                                                                             \
    X(dbus_bool_t, dbus_message_iter_next, (DBusMessageIter * iter), (iter))                       \
    X(int, dbus_message_iter_get_arg_type, (DBusMessageIter * iter), (iter))                       \
    X(void, dbus_message_iter_get_basic, (DBusMessageIter * iter, void* value), (iter, value))     \
    X(void, dbus_message_iter_recurse, (DBusMessageIter * iter, DBusMessageIter * sub),            \
      (iter, sub))                                                                                 \
    X(dbus_bool_t, dbus_message_iter_append_basic,                                                 \
      (DBusMessageIter * iter, int type, const void* value), (iter, type, value))                  \
    X(dbus_bool_t, dbus_message_iter_append_fixed_array,                                           \
      (DBusMessageIter * iter, int element_type, const void* value, int n_elements),               \
      (iter, element_type, value, n_elements))                                                     \
    X(dbus_bool_t, dbus_message_iter_open_container,                                               \
      (DBusMessageIter * iter, int type, const char* contained_signature, DBusMessageIter* sub),   \
      (iter, type, contained_signature, sub))                                                      \
    X(dbus_bool_t, dbus_message_iter_close_container,                                              \
      (DBusMessageIter * iter, DBusMessageIter * sub), (iter, sub))

namespace {

constexpr const char* kSymbols[] = {LUMORA_DBUS_FUNCTIONS(LUMORA_DYNLIB_SYMBOL)};

lumora::dynlib::LazyLibrary& Dbus() {
    // Never destroyed: threads may still call in while the process exits.
    static auto* library = new lumora::dynlib::LazyLibrary({"libdbus-1.so.3"}, kSymbols,
                                                           std::size(kSymbols), "libdbus-1-3");
    return *library;
}

}  // namespace

#define LUMORA_DBUS_FORWARD(Ret, Name, Params, Args) \
    LUMORA_DYNLIB_FORWARD(Dbus(), kSymbols, Ret, Name, Params, Args)

extern "C" {
LUMORA_DBUS_FUNCTIONS(LUMORA_DBUS_FORWARD)

LUMORA_DYNLIB_HIDDEN(dbus_message_get_args)
dbus_bool_t dbus_message_get_args(DBusMessage* message, DBusError* error, int first_arg_type, ...) {
    va_list args;
    va_start(args, first_arg_type);
    // The forwarder of the va_list form may throw (libdbus missing): the list ends either way.
    dbus_bool_t result = FALSE;
    try {
        result = dbus_message_get_args_valist(message, error, first_arg_type, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return result;
}
}
