// history_page: the page around the plot: the drawing area, the range
// choice, the log read while the page is shown, and the export of the log.
#include "pages/history_page.h"

#include "pages/pixtex.h"
#include "pages/section_frame.h"
#include "ui/gui_state.h"

#include <libintl.h>

#include <algorithm>

namespace {

// The number of seconds between reloads while the page is shown.
constexpr guint refresh_seconds = 60;

gboolean history_expose(GtkWidget* area, GdkEventExpose* event, gpointer)
{
    const GuiState& gui = gui_state();
    GtkAllocation allocation;
    gtk_widget_get_allocation(area, &allocation);
    // The whole plot is drawn at the widget's allocated size, clipped to the exposed region.
    cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(area));
    gdk_cairo_region(cr, event->region);
    cairo_clip(cr);
    // history_range is stored as an int and cast back here. The records are already limited to a
    // week and sorted by reload.
    history_plot_draw(cr, allocation.width, allocation.height, gui.history_records,
                      static_cast<HistoryRange>(gui.history_range), gui.history_now_ms, gui.history_log_empty,
                      gtk_widget_get_style(area)->font_desc);
    cairo_destroy(cr);
    // Returning TRUE ends the handling of the expose event here.
    return TRUE;
}

gboolean history_refresh_tick(gpointer)
{
    // Once the drawing area is gone, the timer id is cleared and FALSE removes the timeout.
    // Otherwise TRUE keeps it running.
    if (gui_state().history_area == nullptr) {
        gui_state().history_timer = 0;
        return FALSE;
    }
    history_page_reload();
    return TRUE;
}

// Read when shown, and once a minute while shown; never while hidden.
void history_page_mapped(GtkWidget*, gpointer)
{
    GuiState& gui = gui_state();
    history_page_reload();
    // A timer starts only if none is running, so a repeated map does not stack timers.
    if (gui.history_timer == 0)
        gui.history_timer = g_timeout_add_seconds(refresh_seconds, history_refresh_tick, nullptr);
}

void history_page_unmapped(GtkWidget*, gpointer)
{
    GuiState& gui = gui_state();
    // Hiding the page stops the timer, and the id is zeroed so the next map starts a fresh one.
    if (gui.history_timer != 0) {
        g_source_remove(gui.history_timer);
        gui.history_timer = 0;
    }
}

}  // namespace

void history_page_reload()
{
    GuiState& gui = gui_state();
    // The whole log is read again on every reload.
    const std::vector<HistoryRecord> all = history_log_read(history_log_file());
    // Taken from the whole log, not the week slice, so the plot can tell an empty log from one
    // with nothing recent.
    gui.history_log_empty = all.empty();
    // g_get_real_time gives microseconds, which are divided down to milliseconds.
    gui.history_now_ms = g_get_real_time() / 1000;
    // A week is always kept whatever range is chosen. The range is applied only when drawing.
    const std::int64_t from = gui.history_now_ms - history_range_ms(HistoryRange::week);
    gui.history_records.clear();
    for (const HistoryRecord& r : all)
        if (r.unix_ms >= from)
            gui.history_records.push_back(r);
    // A stable sort keeps log order among records with equal timestamps.
    std::stable_sort(gui.history_records.begin(), gui.history_records.end(),
                     [](const HistoryRecord& a, const HistoryRecord& b) { return a.unix_ms < b.unix_ms; });
    // A redraw is queued only once the drawing area exists.
    if (gui.history_area != nullptr)
        gtk_widget_queue_draw(gui.history_area);
}

GtkWidget* history_page_new()
{
    GuiState& gui = gui_state();
    // Starts at the hour range, which matches the first radio, the one active by default in a new
    // group.
    gui.history_range = static_cast<int>(HistoryRange::hour);
    gui.history_records.clear();
    gui.history_log_empty = true;
    // Gives the plot a current time and an empty state for any draw before the first reload.
    gui.history_now_ms = g_get_real_time() / 1000;

    GtkWidget* page = gtk_table_new(1, 1, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(page), 4);
    GtkWidget* box;
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Offset of the PC clock", &box), 0, 1, 0, 1,
                     GtkAttachOptions(GTK_EXPAND | GTK_FILL), GtkAttachOptions(GTK_EXPAND | GTK_FILL), 2, 2);

    GtkWidget* controls = gtk_hbox_new(FALSE, 6);
    gtk_box_pack_start(GTK_BOX(box), controls, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(controls), gtk_label_new(gettext("Show:")), FALSE, FALSE, 0);
    const char* ranges[] = {gettext("Last hour"), gettext("Last day"), gettext("Last week")};
    GSList* group = nullptr;
    // Radio i stands for range i and is passed as user data below, so the labels must follow
    // HistoryRange's order.
    for (int i = 0; i < 3; ++i) {
        GtkWidget* radio = gtk_radio_button_new_with_label(group, ranges[i]);
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
        gtk_box_pack_start(GTK_BOX(controls), radio, FALSE, FALSE, 0);
        gui.history_range_radios[i] = radio;
    }
    gui.history_export_button = gtk_button_new();
    gtk_container_add(GTK_CONTAINER(gui.history_export_button),
                      mygtk_pixtex_new_from_stock("gtk-save-as", gettext("Export…"), 16, 16));
    gtk_box_pack_end(GTK_BOX(controls), gui.history_export_button, FALSE, FALSE, 0);
    set_page_tooltip(gui.history_export_button,
                     "Save the whole history, the old log files included, as one CSV file.");

    gui.history_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(gui.history_area, 420, 190);
    gtk_box_pack_start(GTK_BOX(box), gui.history_area, TRUE, TRUE, 0);

    GtkWidget* legend = gtk_label_new(nullptr);
    // The two colour values are printed as six hex digits into the span markup.
    gchar* markup = g_markup_printf_escaped(
        "<span foreground=\"#%06x\">●</span> %s     <span foreground=\"#%06x\">▼</span> %s", history_offset_colour,
        gettext("Offset: PC clock minus GPS time"), history_correction_colour, gettext("Correction and its step"));
    gtk_label_set_markup(GTK_LABEL(legend), markup);
    g_free(markup);
    gtk_misc_set_alignment(GTK_MISC(legend), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(box), legend, FALSE, FALSE, 0);

    g_signal_connect(gui.history_area, "expose-event", G_CALLBACK(history_expose), nullptr);
    for (int i = 0; i < 3; ++i)
        g_signal_connect(gui.history_range_radios[i], "toggled", G_CALLBACK(history_range_toggled),
                         GINT_TO_POINTER(i));
    g_signal_connect(gui.history_export_button, "clicked", G_CALLBACK(history_export_clicked), nullptr);
    // Map and unmap start and stop the reading, so building the page reads nothing.
    g_signal_connect(page, "map", G_CALLBACK(history_page_mapped), nullptr);
    g_signal_connect(page, "unmap", G_CALLBACK(history_page_unmapped), nullptr);
    return page;
}

void history_range_toggled(GtkToggleButton* radio, gpointer range)
{
    // toggled fires for both the radio being deactivated and the one being activated; only the
    // active one acts.
    if (!gtk_toggle_button_get_active(radio))
        return;
    gui_state().history_range = GPOINTER_TO_INT(range);
    // The reload also renews the current time and queues the redraw.
    history_page_reload();
}

bool history_export_to(const std::string& file)
{
    std::string error;
    // Returns true on success. On failure it shows a modal error naming the file in display form,
    // with the error text below, and returns false.
    if (history_log_export(history_log_file(), file, error))
        return true;
    gchar* name = g_filename_display_name(file.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(gui_state().main_window), GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               gettext("Could not export the history to %s"), name);
    g_free(name);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", error.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return false;
}

void history_export_clicked(GtkButton*, gpointer)
{
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        gettext("Export History"), GTK_WINDOW(gui_state().main_window), GTK_FILE_CHOOSER_ACTION_SAVE,
        GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, GTK_STOCK_SAVE, GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Choosing an existing file asks before overwriting it.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, "corvanta-history.csv");
    GtkFileFilter* csv = gtk_file_filter_new();
    gtk_file_filter_set_name(csv, gettext("CSV files"));
    gtk_file_filter_add_pattern(csv, "*.csv");
    // Both cases of the extension match the CSV filter.
    gtk_file_filter_add_pattern(csv, "*.CSV");
    gtk_file_chooser_add_filter(chooser, csv);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, gettext("All files"));
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(chooser, all);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* file = gtk_file_chooser_get_filename(chooser);
        // The chooser goes first, so that an error box stands alone.
        gtk_widget_destroy(dialog);
        dialog = nullptr;
        // The filename can be null, and then nothing is exported.
        if (file != nullptr)
            history_export_to(file);
        g_free(file);
    }
    // Reached when the dialog is cancelled or closed, since the accepted path has already
    // destroyed it.
    if (dialog != nullptr)
        gtk_widget_destroy(dialog);
}
