// The tray as a StatusNotifierItem: the real indicator library on a private
// session bus, where a stand-in plays the desktop's StatusNotifierWatcher.
// Read back over D-Bus as a desktop's panel would: the item registers, its
// icon follows the receiver state, its menu's commands reach the program.
#include "core/app_state.h"
#include "ui/gui_state.h"
#include "ui/tray_icon.h"

#include "private_bus.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lets Variant own one reference and drop it. unique_ptr never calls the deleter on null, so a
// missing reply needs no check here.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Runs the test thread's main context (where GTK, the library and the
// stand-in all live) until done() or the limit.
bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms)
{
    // Each round dispatches whatever is ready without blocking, then sleeps 1 ms. done() is
    // checked before the deadline, so a condition that is already true returns true at once.
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// On failure the error is discarded and null is returned, so callers must check for null.
// Registering with the message bus gives the connection a unique name; the watcher needs it to own
// a name, and the panel needs it to make calls.
GDBusConnection* connect(const std::string& address)
{
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// org.kde.StatusNotifierWatcher with a host registered; records the items.
class StandInWatcher {
public:
    // With no connection, the failure is recorded and the other members keep their defaults; the
    // destructor checks for this case.
    explicit StandInWatcher(const std::string& address) : connection_(connect(address))
    {
        if (connection_ == nullptr) {
            ADD_FAILURE() << "cannot connect to " << address;
            return;
        }
        node_ = g_dbus_node_info_new_for_xml(introspection, nullptr);
        // Static so it outlives the registration. Method calls and property reads are served;
        // property writes are not.
        static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
        object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
        name_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                             G_BUS_NAME_OWNER_FLAGS_NONE, acquired, nullptr, this, nullptr);
        // The name-acquired callback runs on the test thread's default context, which must be
        // iterated here for owned_ to become true.
        if (!iterate_until([this] { return owned_; }))
            ADD_FAILURE() << "the stand-in watcher did not get its name";
    }
    StandInWatcher(const StandInWatcher&) = delete;
    StandInWatcher& operator=(const StandInWatcher&) = delete;
    ~StandInWatcher()
    {
        if (connection_ == nullptr)
            return;
        g_bus_unown_name(name_);
        g_dbus_connection_unregister_object(connection_, object_);
        g_dbus_node_info_unref(node_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    // sender is the unique bus name the registration came from, and the panel sends every call
    // there.
    struct Item {
        std::string sender;
        std::string service;  // what the item registered: its object path or bus name
    };
    // method_call appends to this as registrations arrive; the test reads it after pumping the
    // main context.
    std::vector<Item> items;

private:
    static constexpr char introspection[] =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";

    static void acquired(GDBusConnection*, const gchar*, gpointer data) { static_cast<StandInWatcher*>(data)->owned_ = true; }

    // Both methods take one string. Only an item's registration is recorded and announced with
    // StatusNotifierItemRegistered; a host's registration is only answered.
    static void method_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                            const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer data)
    {
        auto* self = static_cast<StandInWatcher*>(data);
        const gchar* service = nullptr;
        // &s borrows the string from parameters, so it is copied into an Item before parameters
        // goes away.
        g_variant_get(parameters, "(&s)", &service);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            self->items.push_back({sender, service});
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", service), nullptr);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // The host property is always true, so the item sees a panel as present. Any other property
    // gets the list of registered items, each sender followed directly by its service with no
    // separator.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError**, gpointer data)
    {
        auto* self = static_cast<StandInWatcher*>(data);
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (g_strcmp0(property, "ProtocolVersion") == 0)
            return g_variant_new_int32(0);
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (const Item& item : self->items)
            g_variant_builder_add(&names, "s", (item.sender + item.service).c_str());
        return g_variant_builder_end(&names);
    }

    GDBusConnection* connection_;
    GDBusNodeInfo* node_ = nullptr;
    guint object_ = 0;
    guint name_ = 0;
    bool owned_ = false;
};

// A panel's view of the item: its properties and its menu, asked without
// blocking the main context the item answers from.
class Panel {
public:
    // item_ is the watcher's record of one registration; its sender is where every call of this
    // panel goes.
    Panel(const std::string& address, StandInWatcher::Item item) : connection_(connect(address)), item_(std::move(item))
    {
        // An item that registers a path is served under its sender's name.
        path_ = item_.service[0] == '/' ? item_.service : "/StatusNotifierItem";
    }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    ~Panel()
    {
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    // The call is made asynchronously and answered by pumping this thread's main context, because
    // the item answers from that same context; a blocking call would keep it from answering. The
    // D-Bus time-out is 3 s against a 10 s wait. The reply, null on any error, belongs to the
    // returned Variant, and the call consumes the floating parameters.
    Variant call(const std::string& path, const char* interface, const char* method, GVariant* parameters)
    {
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
        } pending;
        // The call's own time-out ends it: the callback always runs before this returns.
        g_dbus_connection_call(
            connection_, item_.sender.c_str(), path.c_str(), interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                p->done = true;
            },
            &pending);
        iterate_until([&] { return pending.done; }, 10000ms);
        return Variant(pending.reply);
    }

    // Properties.Get returns the value boxed in a variant. Strings and object paths come back as
    // text, including Menu, which is an object path. Anything else, or no answer, gives a marker
    // string that no test expects.
    std::string text_property(const char* name)
    {
        const Variant reply = call(path_, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (reply == nullptr)
            return "(no answer)";
        GVariant* boxed = nullptr;
        g_variant_get(reply.get(), "(v)", &boxed);
        const Variant value(boxed);
        return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                       g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)
                   ? g_variant_get_string(value.get(), nullptr)
                   : "(not text)";
    }

    struct MenuEntry {
        int id;
        std::string label;  // "-" for a separator
        bool enabled;
    };
    // GetLayout starts from the root item 0 with depth -1 (all levels) and an empty name list,
    // meaning every property. The reply holds the revision and the root as (id, properties,
    // children). Only the root's direct children become entries, each unboxed from its variant.
    std::vector<MenuEntry> menu()
    {
        std::vector<MenuEntry> entries;
        const gchar* const all_properties[] = {nullptr};
        const Variant reply = call(text_property("Menu"), "com.canonical.dbusmenu", "GetLayout",
                                   g_variant_new("(ii^as)", 0, -1, all_properties));
        if (reply == nullptr)
            return entries;
        GVariant* root = nullptr;
        guint revision = 0;
        g_variant_get(reply.get(), "(u@(ia{sv}av))", &revision, &root);
        const Variant layout(root);
        const Variant children(g_variant_get_child_value(layout.get(), 2));
        for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
            const Variant boxed(g_variant_get_child_value(children.get(), i));
            const Variant child(g_variant_get_variant(boxed.get()));
            gint32 id = 0;
            GVariant* raw_properties = nullptr;
            g_variant_get_child(child.get(), 0, "i", &id);
            g_variant_get_child(child.get(), 1, "@a{sv}", &raw_properties);
            const Variant properties(raw_properties);
            const gchar* label = "";
            const gchar* type = "";
            // Defaults for properties an entry leaves out: no label, no type, and enabled.
            gboolean enabled = TRUE;
            g_variant_lookup(properties.get(), "label", "&s", &label);
            g_variant_lookup(properties.get(), "type", "&s", &type);
            g_variant_lookup(properties.get(), "enabled", "b", &enabled);
            // A separator is returned as "-" and counted as enabled whatever its properties say,
            // so the label list below can compare it.
            if (g_strcmp0(properties.get() != nullptr ? type : "", "separator") == 0)
                entries.push_back({id, "-", true});
            else
                entries.push_back({id, label, enabled != FALSE});
        }
        return entries;
    }

    // Sends a click the way a panel does: Event with "clicked", an int32 0 as data and a timestamp
    // of 0. The reply is ignored.
    void click(int id)
    {
        call(text_property("Menu"), "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    }

private:
    GDBusConnection* connection_;
    StandInWatcher::Item item_;
    std::string path_;
};

TEST(TrayIndicator, RegistersFollowsTheStateAndItsMenuWorks)
{
    // Skipped without dbus-daemon, since the test needs a session bus of its own.
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    const bool have_daemon = daemon != nullptr;
    g_free(daemon);
    if (!have_daemon)
        GTEST_SKIP() << "no dbus-daemon (package dbus-daemon): no private session bus to test on";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // The session bus variable points at the private bus before anything connects, so the
    // indicator library registers there. The watcher owns its name before the tray is added.
    StandInWatcher watcher(bus.address());

    GuiState& gui = gui_state();
    // A toplevel window is placed in gui_state before the tray is added and destroyed at the end.
    // With the fix cleared, the item's first icon must be tray_nodata.
    gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    AppState& app = app_state();
    gps_fix_clear(app.gps_fix);

    // 1 means the tray was added. The item then registers with the watcher asynchronously, so the
    // context is pumped until it does.
    ASSERT_EQ(tray_icon_add(), 1);
    ASSERT_TRUE(iterate_until([&] { return !watcher.items.empty(); })) << "the item never registered";
    EXPECT_TRUE(iterate_until([] { return tray_icon_embedded(); }));
    // The panel talks to the first item that registered.
    Panel panel(bus.address(), watcher.items.front());
    EXPECT_EQ(panel.text_property("Id"), "corvanta");
    EXPECT_EQ(panel.text_property("Status"), "Active");
    const std::string theme_path = panel.text_property("IconThemePath");
    EXPECT_TRUE(g_str_has_suffix(theme_path.c_str(), "/pictures")) << theme_path;
    EXPECT_EQ(panel.text_property("IconName"), "tray_nodata");

    // The icon follows the receiver's state, each one a picture in the theme path.
    struct StateCase {
        int state;
        const char* icon;
    };
    // States 3, 2 and 1 map to tray_fix, tray_nofix and tray_nodata. Each name must also exist as
    // a .png file in the theme path.
    for (const StateCase c : {StateCase{3, "tray_fix"}, StateCase{2, "tray_nofix"}, StateCase{1, "tray_nodata"}}) {
        tray_icon_set_state(c.state);
        // The change reaches the item asynchronously, so the property is read repeatedly for up to
        // 2 s.
        EXPECT_TRUE(iterate_until([&] { return panel.text_property("IconName") == c.icon; }, 2000ms)) << c.state;
        EXPECT_TRUE(g_file_test((theme_path + "/" + c.icon + ".png").c_str(), G_FILE_TEST_EXISTS)) << c.icon;
    }
    // The tooltip text, newline included, must appear as the item's Title.
    tray_icon_set_tooltip("Corvanta\nPC clock: offset unknown");
    EXPECT_TRUE(iterate_until([&] { return panel.text_property("Title") == "Corvanta\nPC clock: offset unknown"; },
                              2000ms));

    // The menu: "Show Corvanta" first, then the tray's own; no correction without a fix.
    std::vector<Panel::MenuEntry> menu = panel.menu();
    std::vector<std::string> labels;
    // Separators share the label "-", so by_label keeps only the last one; only labels that occur
    // once are looked up.
    std::map<std::string, Panel::MenuEntry> by_label;
    for (const auto& entry : menu) {
        labels.push_back(entry.label);
        by_label[entry.label] = entry;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Show Corvanta", "-", "Settings", "Correct PC Clock Now", "Help",
                                                "About program", "-", "Quit"}));
    EXPECT_FALSE(by_label["Correct PC Clock Now"].enabled);
    // A fix of quality 1 with state 3 must enable the correction entry. The menu is fetched again
    // each round until it is.
    app.gps_fix.quality = 1;
    tray_icon_set_state(3);
    EXPECT_TRUE(iterate_until(
        [&] {
            for (const auto& entry : panel.menu())
                if (entry.label == "Correct PC Clock Now")
                    return entry.enabled;
            return false;
        },
        2000ms));

    struct CommandCase {
        const char* label;
        // The AppState flag that the entry's command must set.
        std::atomic<bool>* request;
    };
    app.correction_requested = false;
    const CommandCase commands[] = {{"Show Corvanta", &app.show_window_requested},
                                    {"Correct PC Clock Now", &app.correction_requested},
                                    {"About program", &app.show_about_requested},
                                    {"Quit", &app.quit_requested}};
    // Each flag is cleared before its click, so an earlier value cannot satisfy the wait, and
    // cleared after, so nothing is left requested.
    for (const CommandCase& c : commands) {
        *c.request = false;
        panel.click(by_label[c.label].id);
        EXPECT_TRUE(iterate_until([&] { return c.request->load(); }, 2000ms)) << c.label;
        *c.request = false;
    }
    app.show_window_requested = false;

    // Removal must return 1 and leave the tray no longer embedded. The fix is then cleared and the
    // window destroyed, so the shared states keep nothing from this test.
    EXPECT_EQ(tray_icon_remove(), 1);
    EXPECT_FALSE(tray_icon_embedded());
    gps_fix_clear(app.gps_fix);
    gtk_widget_destroy(gui.main_window);
    gui.main_window = nullptr;
}

}  // namespace
