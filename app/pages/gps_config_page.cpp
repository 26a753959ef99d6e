// gps_config_page: every change is written at once; a port or rate change restarts the reader.
#include "pages/gps_config_page.h"

#include "core/app_state.h"
#include "core/settings.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "pages/debug_view.h"
#include "pages/section_frame.h"
#include "ui/gui_state.h"

#include <libintl.h>

#include <cstdlib>
#include <vector>

namespace {


void set_state_markup(const char* format, const char* state_text)
{
    GtkWidget* label = gui_state().pps_state_label;
    if (label == nullptr)
        return;
    gchar* markup = g_markup_printf_escaped(format, gettext("State"), gettext(state_text));
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
}

GtkWidget* labelled_row(const char* caption, GtkWidget* combo, const char* tooltip)
{
    GtkWidget* row = gtk_hbox_new(FALSE, 4);
    GtkWidget* label = gtk_label_new(gettext(caption));
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), combo, FALSE, FALSE, 0);
    set_page_tooltip(label, tooltip);
    set_page_tooltip(combo, tooltip);
    return row;
}

}  // namespace

GtkWidget* gps_config_page_new()
{
    AppState& app = app_state();
    GuiState& gui = gui_state();
    int port = 1;
    int baud = 4800;
    bool use_pps = false;
    bool use_cts = true;
    bool show_nmea = true;
    settings_get_int("com_port", port, 1);
    settings_get_int("baudrate", baud, 4800);
    settings_get_bool("use_pps", use_pps, false);
    settings_get_bool("use_cts", use_cts, true);
    settings_get_bool("show_nmea_info", show_nmea, true);
    app.com_port = port;
    app.baudrate = baud;
    app.use_pps = use_pps;
    app.use_cts = use_cts;
    app.show_nmea_info = show_nmea;

    GtkWidget* page = gtk_table_new(1, 2, FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(page), 4);
    GtkWidget* comm_box;
    GtkWidget* pps_outer;
    GtkWidget* debug_box;
    const auto wide = GtkAttachOptions(GTK_EXPAND | GTK_FILL);
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Communication settings", &comm_box), 0, 1, 0, 1, wide,
                     GTK_FILL, 2, 2);
    gtk_table_attach(GTK_TABLE(page), make_section_frame("PPS Settings", &pps_outer), 1, 2, 0, 1, wide, GTK_FILL, 2,
                     2);
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Debug View", &debug_box), 0, 2, 1, 2, wide, wide, 2, 2);

    gui.port_combo = gtk_combo_box_new_text();
    port_combo_fill(gui.port_combo, port);
    gtk_box_pack_start(GTK_BOX(comm_box),
                       labelled_row("COM port:", gui.port_combo,
                                    "The communication port must be set to the same port the GPS receiver is "
                                    "connected to."),
                       TRUE, FALSE, 0);
    gui.baud_combo = gtk_combo_box_new_text();
    int active_rate = -1;
    for (std::size_t i = 0; i < baud_rate_table.size(); ++i) {
        gtk_combo_box_append_text(GTK_COMBO_BOX(gui.baud_combo), std::to_string(baud_rate_table[i]).c_str());
        if (baud_rate_table[i] == baud)
            active_rate = static_cast<int>(i);
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.baud_combo), active_rate);
    gtk_box_pack_start(GTK_BOX(comm_box),
                       labelled_row("Baud rate:", gui.baud_combo,
                                    "The standard NMEA baud rate is 4800 baud. If your GPS receiver have another "
                                    "baud rate, then select it."),
                       TRUE, FALSE, 0);

    gui.use_pps_check = gtk_check_button_new_with_label(gettext("Use 1 Pulse Per Second from GPS receiver"));
    gtk_box_pack_start(GTK_BOX(pps_outer), gui.use_pps_check, TRUE, FALSE, 0);
    gui.pps_box = gtk_vbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(pps_outer), gui.pps_box, TRUE, FALSE, 0);
    GtkWidget* lines = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(gui.pps_box), lines, TRUE, FALSE, 0);
    gui.use_cts_radio = gtk_radio_button_new_with_label(nullptr, gettext("Use CTS"));
    gui.use_dsr_radio =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(gui.use_cts_radio), gettext("Use DSR"));
    gtk_box_pack_start(GTK_BOX(lines), gui.use_cts_radio, FALSE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(lines), gui.use_dsr_radio, FALSE, TRUE, 0);
    GtkWidget* state_row = gtk_hbox_new(FALSE, 8);
    gtk_box_pack_start(GTK_BOX(gui.pps_box), state_row, TRUE, FALSE, 0);
    gui.pps_state_label = gtk_label_new(nullptr);
    gtk_misc_set_alignment(GTK_MISC(gui.pps_state_label), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(state_row), gui.pps_state_label, FALSE, FALSE, 0);
    gui.pps_refresh_button = gtk_button_new_from_stock("gtk-refresh");
    gtk_box_pack_end(GTK_BOX(state_row), gui.pps_refresh_button, FALSE, FALSE, 0);
    set_state_markup("%s: <span foreground=\"#f00\">%s</span>", "No PPS signal");

    gui.show_nmea_check = gtk_check_button_new_with_label(gettext("Show the received NMEA data"));
    gtk_box_pack_start(GTK_BOX(debug_box), gui.show_nmea_check, FALSE, FALSE, 0);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(debug_box), scrolled, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(scrolled), debug_view_new());

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_pps_check), use_pps);
    gtk_widget_set_sensitive(gui.pps_box, use_pps);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(use_cts ? gui.use_cts_radio : gui.use_dsr_radio), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.show_nmea_check), show_nmea);

    set_page_tooltip(gui.use_pps_check, "When this check-box is selected, Corvanta waits for the RS-232 DSR or CTS line "
                                   "to change state before setting the PC clock.");
    set_page_tooltip(gui.use_cts_radio, "Selects the RS-232 hardware line to be used as the 1PPS input.");
    set_page_tooltip(gui.use_dsr_radio, "Selects the RS-232 hardware line to be used as the 1PPS input.");
    set_page_tooltip(gui.pps_refresh_button,
                "Click this button for check availability of the 1PPS signal on DSR or CTS line.");
    set_page_tooltip(gui.pps_state_label,
                "Here you can see state of the 1PPS signal after click on 'Refresh' button");
    set_page_tooltip(gui.show_nmea_check, "Click this check-box if you want to see the raw data in NMEA format received "
                                     "from COM port.");
    set_page_tooltip(gui.nmea_text_view, "Here you can see list of the NMEA sentences received from COM port.");

    // Connected last: building the page writes nothing and leaves the reader alone.
    g_signal_connect(gui.port_combo, "changed", G_CALLBACK(com_port_changed), nullptr);
    g_signal_connect(gui.baud_combo, "changed", G_CALLBACK(baudrate_changed), nullptr);
    g_signal_connect(gui.use_pps_check, "toggled", G_CALLBACK(use_pps_toggled), gui.pps_box);
    g_signal_connect(gui.use_cts_radio, "toggled", G_CALLBACK(use_cts_toggled), nullptr);
    g_signal_connect(gui.pps_refresh_button, "clicked", G_CALLBACK(pps_refresh_clicked), nullptr);
    g_signal_connect(gui.show_nmea_check, "toggled", G_CALLBACK(show_nmea_info_toggled), nullptr);
    return page;
}

void pps_state_label_update()
{
    switch (app_state().state_1PPS.load()) {
    case 0: set_state_markup("%s: <span foreground=\"#e00\">%s</span>", "No PPS signal"); break;
    case 1: set_state_markup("%s: <span foreground=\"#0a0\">%s</span>", "PPS signal is present"); break;
    case 2: set_state_markup("%s: %s", "Getting the state..."); break;
    default: set_state_markup("%s: %s", "Unknown"); break;
    }
}

void port_combo_fill(GtkWidget* combo, int port_to_select)
{
    GuiState& gui = gui_state();
    std::vector<std::int16_t> ports(512);
    const int count = com_list_ports(ports.data());
    gui.port_list_filling = true;
    for (int i = 0; i < gui.port_list_count; ++i)
        gtk_combo_box_remove_text(GTK_COMBO_BOX(combo), 0);
    gui.port_list_count = 0;
    int active = -1;
    for (int i = 0; i < count; ++i) {
        gtk_combo_box_append_text(GTK_COMBO_BOX(combo), std::to_string(ports[static_cast<std::size_t>(i)]).c_str());
        if (ports[static_cast<std::size_t>(i)] == port_to_select)
            active = i;
    }
    while (gtk_events_pending())
        gtk_main_iteration();
    gui.port_list_filling = false;
    gui.port_list_count = count;
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
}

std::optional<std::string> combo_active_text(GtkWidget* combo)
{
    GtkTreeIter iter;
    if (!gtk_combo_box_get_active_iter(GTK_COMBO_BOX(combo), &iter))
        return std::nullopt;
    gchar* text = nullptr;
    gtk_tree_model_get(gtk_combo_box_get_model(GTK_COMBO_BOX(combo)), &iter, 0, &text, -1);
    if (text == nullptr)
        return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
}

void com_port_changed(GtkComboBox* combo, gpointer)
{
    AppState& app = app_state();
    if (gui_state().port_list_filling)
        return;
    const auto text = combo_active_text(GTK_WIDGET(combo));
    if (!text)
        return;
    const int port = std::atoi(text->c_str());
    if (port == app.com_port && is_thread_com_read_running())
        return;
    app.com_port = port;
    settings_set_int("com_port", port);
    restart_thread_com_read();
}

void baudrate_changed(GtkComboBox* combo, gpointer)
{
    const auto text = combo_active_text(GTK_WIDGET(combo));
    const int rate = text ? std::atoi(text->c_str()) : 4800;
    settings_set_int("baudrate", rate);
    app_state().baudrate = rate;
    restart_thread_com_read();
}

void use_pps_toggled(GtkToggleButton* check, gpointer inner_box)
{
    const bool on = gtk_toggle_button_get_active(check);
    app_state().use_pps = on;
    if (inner_box != nullptr && GTK_IS_WIDGET(inner_box))
        gtk_widget_set_sensitive(GTK_WIDGET(inner_box), on);
    settings_set_bool("use_pps", on);
}

void use_cts_toggled(GtkToggleButton* radio, gpointer)
{
    AppState& app = app_state();
    const bool cts = gtk_toggle_button_get_active(radio);
    app.use_cts = cts;
    settings_set_bool("use_cts", cts);
    app.state_1PPS = -1;
    app.pps_check_requested = false;
    pps_state_label_update();
}

void pps_refresh_clicked(GtkButton*, gpointer)
{
    AppState& app = app_state();
    app.state_1PPS = 2;
    app.pps_check_requested = true;
}

void show_nmea_info_toggled(GtkToggleButton* check, gpointer widget)
{
    const bool on = gtk_toggle_button_get_active(check);
    app_state().show_nmea_info = on;
    if (widget != nullptr && GTK_IS_WIDGET(widget))
        gtk_widget_set_sensitive(GTK_WIDGET(widget), on);
    settings_set_bool("show_nmea_info", on);
}
