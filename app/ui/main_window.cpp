// main_window: closing hides the window when the program lives on in the
// tray, and iconifies it while there is no tray to come back from.
#include "ui/main_window.h"

#include "core/help_viewer.h"
#include "pages/about_page.h"
#include "pages/general_options_page.h"
#include "pages/gps_config_page.h"
#include "pages/history_page.h"
#include "pages/pixtex.h"
#include "pages/satellites_page.h"
#include "pages/times_page.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"
#include "ui/hint_dialog.h"
#include "ui/menus.h"
#include "ui/tray_icon.h"

#include <libintl.h>

namespace {

// Long enough for a tray host to take the icon in as the program starts.
constexpr guint tray_grace_ms = 1500;

// Without a tray, the window stays mapped as an icon so that the desktop can bring it back. The
// flag records why it was iconified, so main_window_tray_changed can move it into a tray that
// appears later.
void iconify_for_tray()
{
    GuiState& gui = gui_state();
    gtk_window_iconify(GTK_WINDOW(gui.main_window));
    gtk_widget_show(gui.main_window);
    gui.iconified_for_tray = true;
}

// Acts only when the iconified bit changed and is now clear, i.e. the window was restored.
// Returning FALSE leaves the event to other handlers.
gboolean window_state_changed(GtkWidget*, GdkEventWindowState* event, gpointer)
{
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
        gui_state().iconified_for_tray = false;
        // Nothing of the pages was kept current while it was down.
        heartbeat_refresh_now();
    }
    return FALSE;
}

void window_shown(GtkWidget*, gpointer)
{
    heartbeat_refresh_now();
}

// A one-shot timeout: returning FALSE removes it. If the window is still hidden after the grace
// period and no tray has taken the icon, it is iconified so the program stays reachable.
gboolean tray_grace_over(gpointer)
{
    GuiState& gui = gui_state();
    if (gui.main_window != nullptr && !GTK_WIDGET_VISIBLE(gui.main_window) && !tray_icon_embedded())
        iconify_for_tray();
    return FALSE;
}

}  // namespace

// gui.main_window must already exist, because its signals are connected here. This function also
// sets gui.notebook, which the menus use.
GtkWidget* main_window_contents_new()
{
    GuiState& gui = gui_state();
    g_signal_connect(gui.main_window, "window-state-event", G_CALLBACK(window_state_changed), nullptr);
    g_signal_connect(gui.main_window, "show", G_CALLBACK(window_shown), nullptr);
    GtkWidget* outer = gtk_vbox_new(FALSE, 4);
    gtk_container_add(GTK_CONTAINER(gui.main_window), outer);
    gtk_box_pack_start(GTK_BOX(outer), menu_bar_new(), FALSE, TRUE, 0);
    GtkWidget* inner = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(inner), 6);
    gtk_box_pack_start(GTK_BOX(outer), inner, TRUE, TRUE, 0);
    gui.notebook = gtk_notebook_new();
    gtk_notebook_set_show_border(GTK_NOTEBOOK(gui.notebook), FALSE);
    // Six tabs within the pages' own width, in every language.
    gtk_notebook_set_tab_hborder(GTK_NOTEBOOK(gui.notebook), 0);
    gtk_box_pack_start(GTK_BOX(inner), gui.notebook, TRUE, TRUE, 0);

    // Built in this order so that each page finds the settings it relies on loaded.
    GtkWidget* preferences = general_options_page_new();
    GtkWidget* configuration = gps_config_page_new();
    GtkWidget* times = times_page_new();
    GtkWidget* about = about_page_new();
    struct Tab {
        GtkWidget* page;
        const char* picture;
        const char* text;
    };
    // The notebook order differs from the build order. Tabs 0 to 3 are the page numbers that
    // menu_action derives from the action names: GPS info 0, configuration 1, preferences 2, About
    // 3.
    const Tab tabs[] = {
        {times, "./pictures/info.png", "GPS info"},
        {configuration, "./pictures/configure.png", "GPS Configuration"},
        {preferences, "./pictures/preferences.png", "Preferences"},
        {about, "./pictures/about.png", "About"},
    };
    for (const Tab& tab : tabs)
        gtk_notebook_append_page(GTK_NOTEBOOK(gui.notebook), tab.page,
                                 mygtk_pixtex_new_from_file(tab.picture, gettext(tab.text), 24, 24));
    // The fifth page reads no settings; it reads the history log when shown.
    GtkWidget* history = history_page_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(gui.notebook), history,
                             mygtk_pixtex_new_from_file("./pictures/history.png", gettext("History"), 24, 24));
    // The sixth reads the receiver's sky while it is shown.
    gtk_notebook_append_page(GTK_NOTEBOOK(gui.notebook), satellites_page_new(),
                             mygtk_pixtex_new_from_file("./pictures/satellites.png", gettext("Satellites"), 24, 24));
    // The labels of the first two tabs get neither expand nor fill, so they keep their natural
    // width.
    for (int i = 0; i < 2; ++i)
        gtk_notebook_set_tab_label_packing(GTK_NOTEBOOK(gui.notebook), tabs[i].page, FALSE, FALSE, GTK_PACK_START);

    GtkWidget* buttons = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    gtk_box_set_spacing(GTK_BOX(buttons), 10);
    gtk_box_pack_start(GTK_BOX(inner), buttons, FALSE, FALSE, 0);
    GtkWidget* help = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(help), mygtk_pixtex_new_from_file("./pictures/help.png", gettext("Help"), 16, 16));
    gtk_container_add(GTK_CONTAINER(buttons), help);
    GtkWidget* close = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(close), mygtk_pixtex_new_from_stock("gtk-ok", gettext("Close"), 16, 16));
    gtk_container_add(GTK_CONTAINER(buttons), close);
    g_signal_connect(help, "clicked", G_CALLBACK(help_clicked), nullptr);
    g_signal_connect(close, "clicked", G_CALLBACK(close_clicked), nullptr);

    // Shows only the contents; whether the window itself is shown is left to the caller.
    gtk_widget_show_all(outer);
    return outer;
}

// With an embedded icon the window is hidden, because the tray can bring it back. Otherwise it is
// iconified so that it can still be reached.
void main_window_close()
{
    if (tray_icon_embedded())
        gtk_widget_hide(gui_state().main_window);
    else
        iconify_for_tray();
}

void main_window_start_in_tray()
{
    // tray_grace_over runs once, 1500 ms later.
    g_timeout_add(tray_grace_ms, tray_grace_over, nullptr);
}

// The hint dialog is told first, because it can exist before the main window does, which the null
// check below allows for.
void main_window_tray_changed()
{
    hint_dialog_tray_changed();
    GuiState& gui = gui_state();
    if (gui.main_window == nullptr)
        return;
    // A hidden window without a tray comes back iconified. A window that was iconified only for
    // want of a tray is hidden once a tray holds the icon.
    if (!tray_icon_embedded() && !GTK_WIDGET_VISIBLE(gui.main_window)) {
        iconify_for_tray();
    } else if (tray_icon_embedded() && gui.iconified_for_tray) {
        gtk_widget_hide(gui.main_window);
        gui.iconified_for_tray = false;
    }
}

// Returning TRUE stops GTK from destroying the window; main_window_close hides or iconifies it
// instead.
gboolean main_window_delete(GtkWidget*, GdkEvent*, gpointer)
{
    main_window_close();
    return TRUE;
}

void close_clicked(GtkButton*, gpointer)
{
    main_window_close();
}

void help_clicked(GtkButton*, gpointer)
{
    help_viewer_open();
}
