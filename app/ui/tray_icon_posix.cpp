// tray_icon on Linux: a GtkStatusIcon on the GUI thread, with the same icons, tooltip and menu.
#include "ui/tray_icon.h"

#include "core/app_state.h"
#include "ui/gui_state.h"
#include "ui/main_window.h"

#include <gtk/gtk.h>
#include <libintl.h>

namespace {

GtkStatusIcon* status_icon = nullptr;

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

void item_chosen(GtkMenuItem*, gpointer command)
{
    tray_command(GPOINTER_TO_INT(command));
}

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
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, gtk_status_icon_position_menu, icon, button, activate_time);
}

// A double click shows the window; the single click of it is ignored.
gboolean icon_pressed(GtkStatusIcon*, GdkEventButton* event, gpointer)
{
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS)
        app_state().show_window_requested = true;
    return FALSE;
}

void embedding_changed(GtkStatusIcon*, GParamSpec*, gpointer)
{
    main_window_tray_changed();
}

}  // namespace

bool tray_icon_embedded()
{
    return status_icon != nullptr && gtk_status_icon_is_embedded(status_icon);
}

int tray_icon_add()
{
    GdkPixbuf* icon = load_icon(1);
    if (icon == nullptr)
        return 0;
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

int tray_icon_remove()
{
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
    if (state == gui.tray_icon_state)
        return 1;
    gui.tray_icon_state = state;
    GdkPixbuf* icon = load_icon(state);
    if (icon == nullptr)
        return 0;
    if (status_icon != nullptr)
        gtk_status_icon_set_from_pixbuf(status_icon, icon);
    g_object_unref(icon);
    return status_icon != nullptr ? 1 : 0;
}

void tray_icon_set_tooltip(const char* text)
{
    if (status_icon != nullptr)
        gtk_status_icon_set_tooltip(status_icon, text);
}
