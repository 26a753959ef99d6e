// failure_reports: each report becomes a warning dialog on the GUI thread.
#include "ui/failure_reports.h"

#include "core/desktop_refusal.h"
#include "core/settings.h"
#include "ui/gui_state.h"

#include <gtk/gtk.h>
#include <libintl.h>

#include <atomic>
#include <string>

namespace {

std::atomic_flag told_settings = ATOMIC_FLAG_INIT;

// Takes the text, made with g_strdup_printf.
gboolean show_warning(gpointer data)
{
    gchar* text = static_cast<gchar*>(data);
    GtkWidget* parent = gui_state().main_window;
    GtkWidget* dialog = gtk_message_dialog_new(parent != nullptr ? GTK_WINDOW(parent) : nullptr,
                                               GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE,
                                               "%s", text);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
    g_free(text);
    return FALSE;
}

void write_failed(const std::string& file_name)
{
    g_printerr("settings: cannot write %s\n", file_name.c_str());
    // Every later change would fail the same way: one warning is enough.
    if (!told_settings.test_and_set())
        g_idle_add(show_warning,
                   g_strdup_printf(gettext("Corvanta cannot save its settings in %s. Changes made now are lost when it "
                                           "ends."),
                                   file_name.c_str()));
}

// Each time: the user asked for it each time.
void open_refused(const std::string& what)
{
    g_printerr("elevated: %s not opened without the desktop user\n", what.c_str());
    g_idle_add(show_warning,
               g_strdup_printf(gettext("Corvanta runs as an administrator and cannot open %s as the user at the "
                                       "desktop. It does not open it with an administrator's rights: start Corvanta "
                                       "without \"Run as administrator\"."),
                               what.c_str()));
}

}  // namespace

void failure_reports_start()
{
    settings_on_write_failure(write_failed);
    desktop_refusal_on_report(open_refused);
}
