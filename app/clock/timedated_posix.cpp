// timedated: SetTime on org.freedesktop.timedate1 over a private GDBus
// connection, run on a main context of its own under one overall time-out.
#include "clock/timedated_posix.h"

#include "core/debug_trace.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex words_lock;
std::string last_words;

// One asynchronous step's result, filled in by its callback.
struct Pending {
    bool done = false;
    GDBusConnection* connection = nullptr;
    GVariant* reply = nullptr;
    GError* error = nullptr;
};

void connected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    pending->connection = g_dbus_connection_new_for_address_finish(result, &pending->error);
    pending->done = true;
}

void answered(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    pending->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &pending->error);
    pending->done = true;
}

gboolean cancel_all(gpointer data)
{
    g_cancellable_cancel(static_cast<GCancellable*>(data));
    return G_SOURCE_REMOVE;
}

void run_until_done(GMainContext* context, const Pending& pending)
{
    while (!pending.done)
        g_main_context_iteration(context, TRUE);
}

void trace_error(const char* what, const GError* error)
{
    debug_trace("timedated: %s: %s\n", what, error != nullptr ? error->message : "?");
}

// What the user can do about a refused or unanswered call.
ClockFailure call_failure(const GError* error)
{
    if (error == nullptr)
        return ClockFailure::failed;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return ClockFailure::timedated_down;
    gchar* name = g_dbus_error_get_remote_error(error);
    if (name == nullptr)
        return ClockFailure::failed;
    struct Known {
        const char* name;
        ClockFailure failure;
    };
    static constexpr Known known[] = {
        {"org.freedesktop.timedate1.AutomaticTimeSyncEnabled", ClockFailure::network_time_on},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", ClockFailure::not_authorised},
        {"org.freedesktop.DBus.Error.AccessDenied", ClockFailure::not_authorised},
        {"org.freedesktop.DBus.Error.AuthFailed", ClockFailure::not_authorised},
        {"org.freedesktop.DBus.Error.ServiceUnknown", ClockFailure::no_timedated},
        {"org.freedesktop.DBus.Error.NameHasNoOwner", ClockFailure::no_timedated},
        {"org.freedesktop.DBus.Error.UnknownMethod", ClockFailure::no_timedated},
        {"org.freedesktop.DBus.Error.UnknownObject", ClockFailure::no_timedated},
        {"org.freedesktop.DBus.Error.UnknownInterface", ClockFailure::no_timedated},
        // Installed, but it did not start or did not answer.
        {"org.freedesktop.DBus.Error.NoReply", ClockFailure::timedated_down},
        {"org.freedesktop.DBus.Error.TimedOut", ClockFailure::timedated_down},
        {"org.freedesktop.DBus.Error.Spawn.", ClockFailure::timedated_down},  // any activation failure
    };
    ClockFailure failure = ClockFailure::failed;
    for (const Known& k : known)
        if (std::strncmp(name, k.name, std::strlen(k.name)) == 0 &&
            (name[std::strlen(k.name)] == '\0' || k.name[std::strlen(k.name) - 1] == '.')) {
            failure = k.failure;
            break;
        }
    g_free(name);
    return failure;
}

// timedated's message without GDBus's prefix naming the error.
std::string remote_words(const GError* error)
{
    if (error == nullptr)
        return {};
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string words = copy->message;
    g_error_free(copy);
    return words;
}

}  // namespace

std::string timedated_failure_words()
{
    std::lock_guard lock(words_lock);
    return last_words;
}

ClockFailure timedated_step_us(std::int64_t delta_us)
{
    // A context of this call alone: the callbacks and the time-out run here
    // and nowhere else, whatever main loop the calling thread belongs to.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    // One deadline for all of it: finding the bus, connecting (a bus that
    // accepts but never answers would hold the handshake forever), the call.
    GSource* timeout = g_timeout_source_new(timedated_timeout_ms);
    g_source_set_callback(timeout, cancel_all, cancellable, nullptr);
    g_source_attach(timeout, context);

    ClockFailure failure = ClockFailure::no_bus;
    GError* error = nullptr;
    gchar* address = nullptr;
    if (const char* test_bus = std::getenv("CORVANTA_TIMEDATE_BUS_ADDRESS"); test_bus != nullptr && *test_bus != '\0')
        address = g_strdup(test_bus);
    else
        address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, &error);

    Pending connecting;
    if (address == nullptr) {
        trace_error("no system bus", error);
        g_clear_error(&error);
    } else {
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, connected, &connecting);
        run_until_done(context, connecting);
        if (connecting.connection == nullptr)
            trace_error("cannot connect", connecting.error);
    }

    if (connecting.connection != nullptr) {
        Pending call;
        g_dbus_connection_call(connecting.connection, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                               "org.freedesktop.timedate1", "SetTime",
                               g_variant_new("(xbb)", static_cast<gint64>(delta_us), TRUE, FALSE), nullptr,
                               G_DBUS_CALL_FLAGS_NONE,
                               timedated_timeout_ms, cancellable, answered, &call);
        run_until_done(context, call);
        if (call.reply != nullptr) {
            failure = ClockFailure::none;
            g_variant_unref(call.reply);
        } else {
            failure = call_failure(call.error);
            trace_error("SetTime", call.error);
            if (failure == ClockFailure::failed) {
                std::lock_guard lock(words_lock);
                last_words = remote_words(call.error);
            }
        }
        g_clear_error(&call.error);
        // Closed here, not left to the bus's worker thread after this returns.
        g_dbus_connection_close_sync(connecting.connection, nullptr, nullptr);
        g_object_unref(connecting.connection);
    }
    g_clear_error(&connecting.error);
    g_free(address);

    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    // Callbacks queued on the context (none are pending now) go with it.
    while (g_main_context_pending(context))
        g_main_context_iteration(context, FALSE);
    g_main_context_unref(context);
    return failure;
}
