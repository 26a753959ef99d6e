// tray_requests: what the tray asked for, done on the GUI thread.
#include "ui/tray_icon.h"

#include "clock/scheduler.h"
#include "core/app_events.h"
#include "core/app_state.h"
#include "core/help_viewer.h"
#include "pages/status_texts.h"
#include "ui/gui_state.h"

#include <gtk/gtk.h>
#include <libintl.h>

// Only the correction command can be greyed out. It is enabled when the GPS fix quality, read
// through gps_fix_field_load, is one that gps_fix_quality_sets_clock accepts. The tray thread
// calls this while it builds the right-click menu.
bool tray_command_enabled(TrayCommand command)
{
    return command != tray_correct || gps_fix_quality_sets_clock(gps_fix_field_load(app_state().gps_fix.quality));
}

// The tray window calls this with the menu item's id. Most cases only set flags in app_state, and
// app_changed then wakes the GUI thread to act on them. An unknown id returns before app_changed,
// so nothing is woken.
void tray_command(int command)
{
    AppState& app = app_state();
    switch (command) {
    case tray_settings:
    case tray_show:
        app.show_window_requested = true;
        break;
    case tray_correct:
        request_correction();
        break;
    case tray_help:
        help_viewer_open();
        break;
    case tray_about:
        app.show_about_requested = true;
        app.show_window_requested = true;
        break;
    case tray_quit:
        // GTK belongs to the GUI thread: its tick destroys the main window.
        app.quit_requested = true;
        break;
    default:
        return;
    }
    app_changed();
}

// Runs on the GUI thread. The quit flag is consumed with exchange so the window is destroyed once,
// and only that case returns true. A show request made while there is no main window stays set, so
// a later call still acts on it.
bool tray_requests_service()
{
    AppState& app = app_state();
    GuiState& gui = gui_state();
    if (app.quit_requested.exchange(false) && gui.main_window != nullptr) {
        gtk_widget_destroy(gui.main_window);
        return true;
    }
    if (!app.show_window_requested || gui.main_window == nullptr)
        return false;
    GtkWindow* window = GTK_WINDOW(gui.main_window);
    // Realizing first gives the widget the GdkWindow that gdk_window_show uses further down.
    if (!GTK_WIDGET_REALIZED(gui.main_window))
        gtk_widget_realize(gui.main_window);
    // The about flag is consumed only here, so it takes effect only together with a show request
    // that finds a main window.
    if (app.show_about_requested.exchange(false))
        gtk_notebook_set_current_page(GTK_NOTEBOOK(gui.notebook), 3);
    gtk_widget_show(gui.main_window);
    gtk_window_deiconify(window);
    gui.iconified_for_tray = false;
    // Above everything once, and stay there only when the user asked for it.
    gtk_window_set_keep_above(window, TRUE);
    if (!app.above_all)
        gtk_window_set_keep_above(window, FALSE);
    if (gui.main_window->window != nullptr)
        gdk_window_show(gui.main_window->window);
    app.show_window_requested = false;
    return false;
}

void tray_state_refresh()
{
    const std::string away = receiver_away_text();
    const int quality = gps_fix_field_load(app_state().gps_fix.quality);
    // A non-empty away text or a quality of 0 gives state 1; otherwise a positive quality gives 3
    // and a negative one gives 2. For example, quality 2 with no away text gives state 3.
    tray_icon_set_state(!away.empty() || quality == 0 ? 1 : quality > 0 ? 3 : 2);
    tray_tooltip_update();
}

std::string tray_tooltip_text()
{
    if (const std::string away = receiver_away_text(); !away.empty())
        return "Corvanta\n" + away;
    const OffsetShown offset = live_offset_shown(live_offset());
    std::string text = std::string("Corvanta\n") + gettext("PC clock") + ": " + offset.text;
    if (const ClockFailure failure = app_state().clock_failure; failure != ClockFailure::none)
        text += std::string("\n") + clock_failure_tip(failure);
    return text;
}

// Comparing with the cached text means tray_icon_set_tooltip, which locks and calls the shell,
// runs only when the text changes. The cached copy is also what tray_icon_add reads when it adds
// the icon again.
void tray_tooltip_update()
{
    GuiState& gui = gui_state();
    std::string text = tray_tooltip_text();
    if (text == gui.tray_tooltip)
        return;
    gui.tray_tooltip = std::move(text);
    tray_icon_set_tooltip(gui.tray_tooltip.c_str());
}
