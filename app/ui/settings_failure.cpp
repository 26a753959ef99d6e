// settings_failure: a failed settings write becomes one warning dialog.
#include "ui/settings_failure.h"

#include "core/settings.h"
#include "ui/gui_state.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <atomic>
#include <string>

namespace {

// Set on the first failure of the run. It is atomic because settings writes may fail on any
// thread.
std::atomic_flag told = ATOMIC_FLAG_INIT;

// Runs once on the GUI thread as an idle callback (returning FALSE removes it). It owns the copied
// name and frees it. The dialog has a parent only if the main window exists, and it destroys
// itself on any response.
gboolean show_warning(gpointer data)
{
    gchar* file_name = static_cast<gchar*>(data);
    GtkWidget* parent = gui_state().main_window;
    GtkWidget* dialog = gtk_message_dialog_new(
        parent != nullptr ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
        GTK_BUTTONS_CLOSE, gettext("Corvanta cannot save its settings in %s. Changes made now are lost when it ends."),
        file_name);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    g_free(file_name);
    return FALSE;
}

// May run on any thread. Every failure is printed, but only the first schedules a dialog, through
// g_idle_add on the main loop. The name is copied because the reference does not outlive this
// call.
void write_failed(const std::string& file_name)
{
    g_printerr("settings: cannot write %s\n", file_name.c_str());
    // Every later change would fail the same way: one warning is enough.
    if (!told.test_and_set())
        g_idle_add(show_warning, g_strdup(file_name.c_str()));
}

}  // namespace

void settings_failure_report_start()
{
    // Registers the handler with the settings code; failures before this call show no dialog.
    settings_on_write_failure(write_failed);
}
