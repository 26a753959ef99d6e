// tray_icon on Linux: a StatusNotifierItem (libayatana-appindicator) where the
// desktop has a StatusNotifierWatcher, else a GtkStatusIcon in the XEmbed
// tray; on the GUI thread, with the same icons, tooltip and menu.
#include "ui/tray_icon.h"

#include "core/app_state.h"
#include "ui/gui_state.h"
#include "ui/main_window.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libintl.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Deleters that let unique_ptr release GLib objects, variants and errors on every return path.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// The XEmbed fallback icon; it stays null while the indicator is in use or no icon has been added.
GtkStatusIcon* status_icon = nullptr;

// The indicator, its menu (kept by the indicator) and the menu's correction
// item, whose sensitivity follows the fix.
AppIndicator* indicator = nullptr;
// Null without an indicator; tray_icon_set_state updates this item's sensitivity on each call.
GtkWidget* indicator_correct_item = nullptr;
// Set by the indicator's connection signal. It starts false, so tray_icon_embedded reports no tray
// until a host connects.
bool indicator_connected = false;

// The indicator's icon names: the pictures' file names in its theme path.
const char* icon_name(int state)
{
    // Any state other than 2 or 3, including 1, uses the no-data icon.
    switch (state) {
    case 2: return "tray_nofix";
    case 3: return "tray_fix";
    default: return "tray_nodata";
    }
}

// The session bus's address, without starting one: GLib would otherwise
// launch a bus of its own on a desktop that has none.
std::string session_bus_address()
{
    // A non-empty address in the environment is used as is.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return address;
    // Only an absolute runtime folder is accepted. Example: "/run/user/1000" gives
    // "unix:path=/run/user/1000/bus" when that socket exists, and an empty string otherwise.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return "";
    const std::string socket = std::string(runtime) + "/bus";
    return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS) ? "unix:path=" + socket : "";
}

bool watcher_on_session_bus()
{
    // An empty address means no bus, so there is no watcher to find.
    const std::string address = session_bus_address();
    if (address.empty())
        return false;
    GError* raw_error = nullptr;
    // A private connection, closed at the end, so checking for the watcher leaves no shared bus
    // connection behind.
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    // The error is only owned here so that it gets freed; its content is not used.
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (bus == nullptr)
        return false;
    // Asks the bus whether the watcher name has an owner, waiting at most 1000 ms. A failed or
    // timed-out call leaves the reply null and present FALSE.
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, nullptr));
    gboolean present = FALSE;
    if (reply != nullptr)
        g_variant_get(reply.get(), "(b)", &present);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return present != FALSE;
}

// Records whether a host holds the indicator, then lets the window and the hint dialog adapt.
void indicator_connection_changed(AppIndicator*, gboolean connected, gpointer)
{
    indicator_connected = connected != FALSE;
    main_window_tray_changed();
}

// Only states 1 to 3 have a file; any other state yields null, and load_icon then returns null.
const char* icon_file(int state)
{
    switch (state) {
    case 1: return "./pictures/tray_nodata.png";
    case 2: return "./pictures/tray_nofix.png";
    case 3: return "./pictures/tray_fix.png";
    default: return nullptr;
    }
}

GdkPixbuf* load_icon(int state)
{
    const char* file = icon_file(state);
    return file != nullptr ? gdk_pixbuf_new_from_file(file, nullptr) : nullptr;
}

// The command travels as an int packed into the pointer.
void item_chosen(GtkMenuItem*, gpointer command)
{
    tray_command(GPOINTER_TO_INT(command));
}

GtkWidget* menu_item(const char* text, TrayCommand command)
{
    GtkWidget* item = gtk_menu_item_new_with_label(text);
    g_signal_connect(item, "activate", G_CALLBACK(item_chosen), GINT_TO_POINTER(command));
    return item;
}

// An indicator has no double click: its menu starts with showing the window.
// The menu stays for the indicator's life.
GtkWidget* indicator_menu_new()
{
    // An indicator has no double click, so "Show" comes first, followed by a separator.
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(gettext("Show Corvanta"), tray_show));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    for (const TrayMenuItem& entry : tray_menu) {
        // Entries with a null text become separators; their command is not used.
        GtkWidget* item = entry.text == nullptr ? gtk_separator_menu_item_new()
                                                : menu_item(gettext(entry.text), entry.command);
        // Only the correction item is kept, so that tray_icon_set_state can change its sensitivity
        // later; the other items are left sensitive.
        if (entry.text != nullptr && entry.command == tray_correct) {
            indicator_correct_item = item;
            gtk_widget_set_sensitive(item, tray_command_enabled(tray_correct));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// Needs the absolute path of the pictures folder as the icon theme path, and a watcher on the
// session bus. Without either it returns false, and tray_icon_add falls back to a status icon.
bool indicator_add()
{
    char folder[PATH_MAX];
    if (realpath("./pictures", folder) == nullptr || !watcher_on_session_bus())
        return false;
    // Starts with the icon for the stored state and takes its title from the stored tooltip, or
    // "Corvanta" while that is empty.
    indicator = app_indicator_new_with_path("corvanta", icon_name(gui_state().tray_icon_state),
                                            APP_INDICATOR_CATEGORY_HARDWARE, folder);
    const std::string& tip = gui_state().tray_tooltip;
    app_indicator_set_title(indicator, tip.empty() ? "Corvanta" : tip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(indicator_menu_new()));
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(indicator_connection_changed),
                     nullptr);
    // The indicator is offered to hosts once it is active.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return true;
}

// Built anew for each popup, so every item's sensitivity is current when the menu opens.
void popup_menu(GtkStatusIcon* icon, guint button, guint activate_time, gpointer)
{
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& entry : tray_menu) {
        GtkWidget* item = entry.text == nullptr ? gtk_separator_menu_item_new()
                                                : gtk_menu_item_new_with_label(gettext(entry.text));
        if (entry.text != nullptr) {
            gtk_widget_set_sensitive(item, tray_command_enabled(entry.command));
            g_signal_connect(item, "activate", G_CALLBACK(item_chosen), GINT_TO_POINTER(entry.command));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // The menu frees itself once it has been taken down.
    g_signal_connect(menu, "selection-done", G_CALLBACK(gtk_widget_destroy), nullptr);
    // gtk_status_icon_position_menu places the menu beside the icon passed as its data.
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, activate_time);
}

// A double click shows the window; the single click of it is ignored.
gboolean icon_pressed(GtkStatusIcon*, GdkEventButton* event, gpointer)
{
    // Only a double click with button 1 sets the request; some other code acts on the flag.
    // Returning FALSE lets other handlers see the event.
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS)
        app_state().show_window_requested = true;
    return FALSE;
}

void embedding_changed(GtkStatusIcon*, GParamSpec*, gpointer)
{
    main_window_tray_changed();
}

}  // namespace

// With an indicator, the connection flag decides; otherwise it is whether the status icon is
// embedded.
bool tray_icon_embedded()
{
    if (indicator != nullptr)
        return indicator_connected;
    return status_icon != nullptr && gtk_status_icon_is_embedded(status_icon);
}

// The indicator is tried only while no status icon exists, so once the fallback is in use, later
// calls reuse it. Returns 1 when an icon is present, and 0 when the first picture cannot be
// loaded.
int tray_icon_add()
{
    if (indicator != nullptr || (status_icon == nullptr && indicator_add()))
        return 1;
    GdkPixbuf* icon = load_icon(1);
    if (icon == nullptr)
        return 0;
    // Created and connected only once; later calls just make it visible again.
    if (status_icon == nullptr) {
        status_icon = gtk_status_icon_new_from_pixbuf(icon);
        const std::string& tip = gui_state().tray_tooltip;
        gtk_status_icon_set_tooltip(status_icon, tip.empty() ? "Corvanta" : tip.c_str());
        g_signal_connect(status_icon, "popup-menu", G_CALLBACK(popup_menu), nullptr);
        g_signal_connect(status_icon, "button-press-event", G_CALLBACK(icon_pressed), nullptr);
        g_signal_connect(status_icon, "notify::embedded", G_CALLBACK(embedding_changed), nullptr);
    }
    g_object_unref(icon);
    gtk_status_icon_set_visible(status_icon, TRUE);
    return 1;
}

// Releases whichever icon exists and resets its state, so a later tray_icon_add starts over.
// Returns 0 when there was nothing to remove.
int tray_icon_remove()
{
    if (indicator != nullptr) {
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
        indicator = nullptr;
        indicator_correct_item = nullptr;
        indicator_connected = false;
        return 1;
    }
    if (status_icon == nullptr)
        return 0;
    gtk_status_icon_set_visible(status_icon, FALSE);
    g_object_unref(status_icon);
    status_icon = nullptr;
    return 1;
}

int tray_icon_set_state(int state)
{
    GuiState& gui = gui_state();
    // Checked on each call, before the unchanged-state return, so the item follows the fix even
    // when the icon state stays the same.
    if (indicator_correct_item != nullptr) {
        const bool enabled = tray_command_enabled(tray_correct);
        if (enabled != (GTK_WIDGET_SENSITIVE(indicator_correct_item) != FALSE))
            gtk_widget_set_sensitive(indicator_correct_item, enabled);
    }
    // An unchanged state costs nothing more.
    if (state == gui.tray_icon_state)
        return 1;
    gui.tray_icon_state = state;
    if (indicator != nullptr) {
        app_indicator_set_icon_full(indicator, icon_name(state), "Corvanta");
        return 1;
    }
    // Status-icon path: returns 0 when the state has no picture or no status icon exists.
    GdkPixbuf* icon = load_icon(state);
    if (icon == nullptr)
        return 0;
    if (status_icon != nullptr)
        gtk_status_icon_set_from_pixbuf(status_icon, icon);
    g_object_unref(icon);
    return status_icon != nullptr ? 1 : 0;
}

// Both icons are checked, and each one that exists receives the text.
void tray_icon_set_tooltip(const char* text)
{
    // A StatusNotifierItem has no tooltip of its own here; hosts show the title.
    if (indicator != nullptr)
        app_indicator_set_title(indicator, text);
    if (status_icon != nullptr)
        gtk_status_icon_set_tooltip(status_icon, text);
}
