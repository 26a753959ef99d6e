// menus: one handler dispatches on each item's action name.
#include "ui/menus.h"

#include "core/debug_trace.h"
#include "core/help_viewer.h"
#include "pages/pixtex.h"
#include "ui/gui_state.h"
#include "ui/open_url.h"
#include "ui/tray_icon.h"

#include <gdk/gdkkeysyms.h>
#include <libintl.h>

#include <cstring>

namespace {

// The item's content: picture and text at the left, the shortcut text at the right.
void fill_item(GtkWidget* item, GtkWidget* menu, const char* picture, const char* text, const char* shortcut,
               const char* action)
{
    // The translated text is padded with spaces so that the caption stands clear of the picture
    // and of the shortcut text.
    gchar* caption = g_strdup_printf(" %s  ", gettext(text));
    GtkWidget* align = gtk_alignment_new(0.0f, 0.5f, 0.0f, 0.0f);
    // With no picture, a plain label is used.
    gtk_container_add(GTK_CONTAINER(align), picture != nullptr ? mygtk_pixtex_new_from_file(picture, caption, 16, 16)
                                                               : gtk_label_new(caption));
    g_free(caption);
    // With a shortcut, the caption sits at the left and the shortcut text at the right of one row.
    // The text is only displayed; the key itself is bound by add_accelerator.
    if (shortcut != nullptr) {
        GtkWidget* row = gtk_hbox_new(FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), align, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(row), gtk_label_new(shortcut), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(item), row);
    } else {
        gtk_container_add(GTK_CONTAINER(item), align);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    // The action name is the signal's data and must outlive the item; every call shown passes a
    // string literal. The const_cast only fits the gpointer type, and menu_action only reads the
    // string.
    g_signal_connect(item, "activate", G_CALLBACK(menu_action), const_cast<char*>(action));
}

// Joins the given group; a null group starts a new one.
GtkWidget* radio_menu_item_new(const char* picture, GtkWidget* menu, GSList* group, const char* text,
                               const char* shortcut, const char* action)
{
    GtkWidget* item = gtk_radio_menu_item_new(group);
    fill_item(item, menu, picture, text, shortcut, action);
    return item;
}

GtkWidget* menu_item_new(const char* picture, GtkWidget* menu, const char* text, const char* shortcut,
                         const char* action)
{
    GtkWidget* item = gtk_menu_item_new();
    fill_item(item, menu, picture, text, shortcut, action);
    return item;
}

// Binds the key to "activate" in the window's accelerator group, so it works while the menu is
// closed.
void add_accelerator(GtkWidget* item, guint key, GdkModifierType modifiers)
{
    gtk_widget_add_accelerator(item, "activate", gui_state().accel_group, key, modifiers, GTK_ACCEL_VISIBLE);
}

// The underscore in the title marks the mnemonic letter.
GtkWidget* top_menu(GtkWidget* bar, const char* title)
{
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(gettext(title));
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return menu;
}

}  // namespace

// gui.main_window must exist, because the accelerator group is attached to it. The group is kept
// in the GUI state for add_accelerator.
GtkWidget* menu_bar_new()
{
    GuiState& gui = gui_state();
    gui.accel_group = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(gui.main_window), gui.accel_group);
    GtkWidget* bar = gtk_menu_bar_new();

    GtkWidget* options = top_menu(bar, "_Options");
    struct Page {
        const char* picture;
        const char* text;
        const char* shortcut;
        guint key;
        const char* action;
    };
    // The four radio items of the Options menu; menu_action turns their action names into notebook
    // page numbers.
    static const Page pages[] = {
        {"./pictures/info.png", "GPS info", "Ctrl+1", GDK_1, "gps_info"},
        {"./pictures/configure.png", "GPS Configuration", "Ctrl+2", GDK_2, "gps_config"},
        {"./pictures/preferences.png", "Preferences", "Ctrl+3", GDK_3, "preference"},
        {"./pictures/about.png", "About", "Ctrl+4", GDK_4, "about"},
    };
    GSList* group = nullptr;
    for (const Page& page : pages) {
        GtkWidget* item = radio_menu_item_new(page.picture, options, group, page.text, page.shortcut, page.action);
        // The group is fetched again after each item so that the next item joins the same group.
        // Only one of the four is active at a time.
        group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
        add_accelerator(item, page.key, GDK_CONTROL_MASK);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(options), gtk_separator_menu_item_new());
    // The tray menu's command, also for desktops without a notification area.
    gui.correct_menu_item = menu_item_new("./pictures/update.png", options, "Correct PC Clock Now", nullptr, "correct");
    // The starting sensitivity; the item is kept in the GUI state so it can follow the fix later.
    gtk_widget_set_sensitive(gui.correct_menu_item, tray_command_enabled(tray_correct));
    gtk_menu_shell_append(GTK_MENU_SHELL(options), gtk_separator_menu_item_new());
    add_accelerator(menu_item_new("./pictures/quit.png", options, "Quit", "Ctrl+Q", "quit"), GDK_q,
                    GDK_CONTROL_MASK);

    GtkWidget* help = top_menu(bar, "_Help");
    add_accelerator(menu_item_new("./pictures/help.png", help, "Contents", "F1", "help"), GDK_F1, GdkModifierType(0));
    // A plain item, not one of the radio items, and no key is bound to it here; menu_action
    // handles "about" in its non-radio branch.
    menu_item_new("./pictures/about.png", help, "About", "Ctrl+4", "about");
    menu_item_new("./pictures/web.png", help, "Web help", "      ", "online_help");
    menu_item_new("./pictures/web.png", help, "Corvanta Homepage", "      ", "online");
    return bar;
}

void menu_action(GtkMenuItem* item, gpointer action_name)
{
    GuiState& gui = gui_state();
    const char* action = static_cast<const char*>(action_name);
    debug_trace("menuitem %s\n", action);
    // "activate" reaches both the radio item being turned off and the one being turned on, and
    // only the active one goes on. Example: choosing Preferences while GPS info is active, GPS
    // info returns early and Preferences yields page 2.
    if (GTK_IS_RADIO_MENU_ITEM(item)) {
        if (!gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)))
            return;
        // An action that is not named below maps to page 0, GPS info.
        int page = 0;
        if (std::strcmp(action, "gps_config") == 0)
            page = 1;
        else if (std::strcmp(action, "preference") == 0)
            page = 2;
        else if (std::strcmp(action, "about") == 0)
            page = 3;
        // Switches the page only when it differs, and records the index either way.
        if (page != gui.current_page_index)
            gtk_notebook_set_current_page(GTK_NOTEBOOK(gui.notebook), page);
        gui.current_page_index = page;
        return;
    }
    // Non-radio items; page 3 is the About tab. An action not listed here does nothing.
    if (std::strcmp(action, "about") == 0)
        gtk_notebook_set_current_page(GTK_NOTEBOOK(gui.notebook), 3);
    else if (std::strcmp(action, "correct") == 0)
        tray_command(tray_correct);
    else if (std::strcmp(action, "quit") == 0)
        gtk_widget_destroy(gui.main_window);
    else if (std::strcmp(action, "help") == 0)
        help_viewer_open();
    else if (std::strcmp(action, "online_help") == 0)
        open_url(corvanta_help_page);
    else if (std::strcmp(action, "online") == 0)
        open_url(corvanta_home_page);
}
