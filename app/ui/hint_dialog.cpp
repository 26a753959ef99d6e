// hint_dialog: a window with its own main loop; start-up waits for it.
#include "ui/hint_dialog.h"

#include "core/app_state.h"
#include "core/settings.h"
#include "ui/gui_state.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <libintl.h>

namespace {

// The parts that follow the tray: the first text, and the tray's examples.
struct HintParts {
    // The label whose text depends on the tray. It is null whenever no dialog exists, and
    // hint_dialog_tray_changed relies on that to do nothing.
    GtkWidget* lead = nullptr;
    // The box holding the tray sample text and picture; it is hidden while there is no
    // notification area.
    GtkWidget* examples = nullptr;
};
// Reset to empty when the window is destroyed, so a tray change that arrives afterwards never
// reaches widgets that are gone.
HintParts parts;

// Returning FALSE lets GTK go on and destroy the window. Closing from the title bar therefore ends
// through the same destroy handler as OK does.
gboolean let_it_close(GtkWidget*, GdkEvent*, gpointer)
{
    return FALSE;
}

// Clears the shared pointer and the parts before leaving the loop that hint_dialog_show entered.
// gtk_main_quit ends that gtk_main, so hint_dialog_show returns.
void hint_dialog_destroyed(GtkWidget* window, gpointer)
{
    gui_state().hint_dialog = nullptr;
    parts = HintParts{};
    (void)window;
    gtk_main_quit();
}

// The text must already be translated. The label wraps, is left-aligned and is vertically centred.
GtkWidget* wrapped(const char* translated)
{
    GtkWidget* label = gtk_label_new(translated);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    return label;
}

GtkWidget* wrapped_label(const char* text)
{
    return wrapped(gettext(text));
}

// Returns a translated text: the tray text when tray is true, and the Options-menu text otherwise.
const char* lead_text(bool tray)
{
    // A desktop without a notification area has no icon to click.
    return tray ? gettext("Corvanta can be started in the background quietly. You can access settings, "
                          "correct the PC clock or quit Corvanta by right-clicking on the taskbar icon. "
                          "There you can select various items from a menu.")
                : gettext("Corvanta can be started in the background quietly. This desktop has no notification "
                          "area for its icon: closing the window minimizes it instead. The settings, the "
                          "correction of the PC clock and Quit are in the window's Options menu.");
}

}  // namespace

// Shows the dialog unless the "screen_no_show" setting is true; a missing setting reads as false,
// so the dialog appears by default. The call blocks in its own main loop until the window is
// destroyed.
void hint_dialog_show()
{
    GuiState& gui = gui_state();
    bool never = false;
    settings_get_bool("screen_no_show", never, false);
    if (never)
        return;

    // Stored in the GUI state so other code can find the open dialog; the destroy handler clears
    // it again.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gui.hint_dialog = window;
    gchar* title = g_strdup_printf("Corvanta %s", app_version());
    gtk_window_set_title(GTK_WINDOW(window), title);
    g_free(title);

    GtkWidget* outer = gtk_vbox_new(FALSE, 8);
    gtk_container_set_border_width(GTK_CONTAINER(outer), 4);
    gtk_container_add(GTK_CONTAINER(window), outer);
    GtkWidget* upper = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(outer), upper, TRUE, TRUE, 0);
    GtkWidget* column = gtk_vbox_new(FALSE, 6);
    // The picture is optional: if the file does not load, nothing is packed and the column takes
    // the row. The image widget holds its own reference, so the local one is released.
    if (GdkPixbuf* picture = gdk_pixbuf_new_from_file("./pictures/icon.png", nullptr)) {
        GtkWidget* align = gtk_alignment_new(0.0f, 0.0f, 0.5f, 0.0f);
        gtk_container_add(GTK_CONTAINER(align), gtk_image_new_from_pixbuf(picture));
        g_object_unref(picture);
        gtk_box_pack_start(GTK_BOX(upper), align, TRUE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(upper), column, TRUE, TRUE, 0);
    // Built with the tray text for now; hint_dialog_tray_changed, called after the window is
    // shown, sets the text for the actual tray state.
    parts.lead = wrapped(lead_text(true));
    gtk_box_pack_start(GTK_BOX(column), parts.lead, TRUE, TRUE, 0);
    parts.examples = gtk_vbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(column), parts.examples, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(parts.examples), wrapped_label("Below are the examples of Corvanta in the tray bar."),
                       TRUE, TRUE, 0);
    if (GdkPixbuf* sample = gdk_pixbuf_new_from_file("./pictures/tray_sample.png", nullptr)) {
        gtk_box_pack_start(GTK_BOX(parts.examples), gtk_image_new_from_pixbuf(sample), FALSE, TRUE, 0);
        g_object_unref(sample);
    }

    GtkWidget* lower = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), lower, TRUE, TRUE, 0);
    // Created with an empty label so that a child label exists. The markup then replaces that text
    // with a smaller, escaped translation.
    GtkWidget* never_check = gtk_check_button_new_with_label("");
    gchar* markup = g_markup_printf_escaped("<span size=\"small\">%s</span>", gettext("Never show this dialog again"));
    gtk_label_set_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(never_check))), markup);
    g_free(markup);
    // Each toggle writes the setting at once, so the choice is kept however the dialog is closed.
    g_signal_connect(never_check, "toggled", G_CALLBACK(hint_never_toggled), nullptr);
    gtk_box_pack_start(GTK_BOX(lower), never_check, TRUE, TRUE, 0);
    GtkWidget* buttons = gtk_hbutton_box_new();
    gtk_box_set_spacing(GTK_BOX(buttons), 6);
    gtk_box_pack_end(GTK_BOX(lower), buttons, FALSE, FALSE, 0);
    GtkWidget* help = gtk_button_new_from_stock("gtk-help");
    gtk_box_pack_end(GTK_BOX(buttons), help, TRUE, TRUE, 0);
    g_signal_connect(help, "clicked", G_CALLBACK(help_clicked), nullptr);
    GtkWidget* ok = gtk_button_new_from_stock("gtk-ok");
    gtk_box_pack_end(GTK_BOX(buttons), ok, TRUE, TRUE, 0);
    // The window is passed as data; destroying it runs hint_dialog_destroyed, which ends the
    // nested loop.
    g_signal_connect(ok, "clicked", G_CALLBACK(hint_ok_clicked), window);
    GTK_WIDGET_SET_FLAGS(ok, GTK_CAN_DEFAULT);
    gtk_widget_grab_focus(ok);

    g_signal_connect(window, "delete_event", G_CALLBACK(let_it_close), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(hint_dialog_destroyed), nullptr);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window);
    // Must come after gtk_widget_show_all, which would otherwise show the examples box again after
    // it had been hidden.
    hint_dialog_tray_changed();
    gtk_window_deiconify(GTK_WINDOW(window));
    // Switching keep-above on and then off raises the dialog over other windows once, without
    // keeping it on top.
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), FALSE);
    // The GdkWindow exists only once the widget has been realized, hence the check.
    if (window->window != nullptr)
        gdk_window_show(window->window);
    gtk_main();
}

void hint_dialog_tray_changed()
{
    // No dialog is open, so there are no labels to update.
    if (parts.lead == nullptr)
        return;
    const bool tray = tray_icon_embedded();
    gtk_label_set_text(GTK_LABEL(parts.lead), lead_text(tray));
    if (tray)
        gtk_widget_show(parts.examples);
    else
        gtk_widget_hide(parts.examples);
}

void hint_never_toggled(GtkToggleButton* check, gpointer)
{
    settings_set_bool("screen_no_show", gtk_toggle_button_get_active(check));
}

void hint_ok_clicked(GtkButton*, gpointer dialog)
{
    // Destroys the dialog only if the data is still a widget.
    if (dialog != nullptr && GTK_IS_WIDGET(dialog))
        gtk_widget_destroy(GTK_WIDGET(dialog));
}
