// main_window: closing hides the window; the program lives on in the tray.
#include "ui/main_window.h"

#include "core/help_viewer.h"
#include "pages/about_page.h"
#include "pages/general_options_page.h"
#include "pages/gps_config_page.h"
#include "pages/pixtex.h"
#include "pages/times_page.h"
#include "ui/gui_state.h"
#include "ui/menus.h"

#include <libintl.h>

GtkWidget* main_window_contents_new()
{
    GuiState& gui = gui_state();
    GtkWidget* outer = gtk_vbox_new(FALSE, 4);
    gtk_container_add(GTK_CONTAINER(gui.main_window), outer);
    gtk_box_pack_start(GTK_BOX(outer), menu_bar_new(), FALSE, TRUE, 0);
    GtkWidget* inner = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(inner), 6);
    gtk_box_pack_start(GTK_BOX(outer), inner, TRUE, TRUE, 0);
    gui.notebook = gtk_notebook_new();
    gtk_notebook_set_show_border(GTK_NOTEBOOK(gui.notebook), FALSE);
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
    const Tab tabs[] = {
        {times, "./pictures/info.png", "GPS info"},
        {configuration, "./pictures/configure.png", "GPS Configuration"},
        {preferences, "./pictures/preferences.png", "Preferences"},
        {about, "./pictures/about.png", "About"},
    };
    for (const Tab& tab : tabs)
        gtk_notebook_append_page(GTK_NOTEBOOK(gui.notebook), tab.page,
                                 mygtk_pixtex_new_from_file(tab.picture, gettext(tab.text), 24, 24));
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

    gtk_widget_show_all(outer);
    return outer;
}

gboolean main_window_delete(GtkWidget*, GdkEvent*, gpointer)
{
    gtk_widget_hide(gui_state().main_window);
    return TRUE;
}

void close_clicked(GtkButton*, gpointer)
{
    gtk_widget_hide(gui_state().main_window);
}

void help_clicked(GtkButton*, gpointer)
{
    help_viewer_open();
}
