// general_options_page: three check boxes, each written the moment it changes.
#include "pages/general_options_page.h"

#include "core/app_state.h"
#include "core/autorun.h"
#include "core/settings.h"
#include "pages/section_frame.h"
#include "ui/gui_state.h"

#include <libintl.h>

namespace {

// Adds one check box with the translated label, packed at its natural size. It is set to the
// loaded value before any handler is connected, so setting it here writes nothing.
GtkWidget* option(GtkWidget* box, const char* text, bool active, const char* tooltip)
{
    GtkWidget* check = gtk_check_button_new_with_label(gettext(text));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), active);
    gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);
    set_page_tooltip(check, tooltip);
    return check;
}

// Reads the toggle state of a check box that the click handlers receive as a plain button.
bool active(GtkButton* check)
{
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check));
}

}  // namespace

GtkWidget* general_options_page_new()
{
    AppState& app = app_state();
    GuiState& gui = gui_state();
    // These are the defaults when a key is missing: start with the session on, tray and on-top
    // off.
    settings_get_bool("auto_run", app.auto_run, true);
    settings_get_bool("turn_to_tray", app.turn_to_tray, false);
    settings_get_bool("above_all", app.above_all, false);
    // The entry always names the executable that ran last, and goes when the option is off.
    if (app.auto_run)
        autorun_register();
    else
        autorun_unregister();

    GtkWidget* page = gtk_table_new(1, 2, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(page), 4);
    GtkWidget* box;
    // One section fills the table's only cell, and its inner box receives the three options below.
    gtk_table_attach(GTK_TABLE(page), make_section_frame("General Options", &box), 0, 1, 0, 1,
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), GTK_FILL, 2, 2);
    gui.auto_run_check = option(box, "Start this Application with PC", app.auto_run,
                                "Launch Corvanta  every time Operating System starts.");
    gui.turn_to_tray_check = option(box, "Hide to system tray after start up", app.turn_to_tray,
                                    "Do not show the main dialog box when you start the Corvanta. It will be a "
                                    "tray-bar icon only.");
    gui.above_all_check =
        option(box, "Window always on top", app.above_all, "Whether to keep window above other windows.");
    // The handlers are connected only after the states are set, so building the page stores no
    // setting.
    g_signal_connect(gui.auto_run_check, "clicked", G_CALLBACK(auto_run_clicked), nullptr);
    g_signal_connect(gui.turn_to_tray_check, "clicked", G_CALLBACK(turn_to_tray_clicked), nullptr);
    g_signal_connect(gui.above_all_check, "clicked", G_CALLBACK(above_all_clicked), nullptr);
    return page;
}

void auto_run_clicked(GtkButton* check, gpointer)
{
    AppState& app = app_state();
    // On every click, whether on or off, the flag, the stored setting and the session entry are
    // all brought in line.
    app.auto_run = active(check);
    settings_set_bool("auto_run", app.auto_run);
    if (app.auto_run)
        autorun_register();
    else
        autorun_unregister();
}

void turn_to_tray_clicked(GtkButton* check, gpointer)
{
    // Only the flag and its setting change here; nothing in this handler hides or shows the
    // window.
    app_state().turn_to_tray = active(check);
    settings_set_bool("turn_to_tray", app_state().turn_to_tray);
}

void above_all_clicked(GtkButton* check, gpointer)
{
    AppState& app = app_state();
    app.above_all = active(check);
    // If there is no main window yet, the flag is still saved. Otherwise keep-above is cleared
    // first and set again only when the option is on.
    if (GtkWidget* window = gui_state().main_window) {
        gtk_window_set_keep_above(GTK_WINDOW(window), FALSE);
        if (app.above_all)
            gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    }
    settings_set_bool("above_all", app.above_all);
}
