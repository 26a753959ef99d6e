// gps_config_page: every change is written at once; a port or rate change restarts the reader.
#include "pages/gps_config_page.h"

#include "clock/clock_correction.h"
#include "clock/delay_calibration.h"
#include "clock/delay_texts.h"
#include "clock/pps_watch.h"
#include "clock/precision.h"
#include "core/app_state.h"
#include "core/printed.h"
#include "core/settings.h"
#include "gps/receiver_reader.h"
#include "gps/serial_port.h"
#include "pages/debug_view.h"
#include "pages/section_frame.h"
#include "pages/time_server_button.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"

#include <libintl.h>

#include <cstdarg>
#include <cstdlib>
#include <vector>

namespace {


// The state's markup, then what is known of the pulse; set only when it changed.
void set_state_markup(const char* format, const char* state_text)
{
    GuiState& gui = gui_state();
    // Returns early until the page has created the label.
    if (gui.pps_state_label == nullptr)
        return;
    // The first %s gets the translated "State" and the second the translated state text; both are
    // escaped for markup.
    gchar* state = g_markup_printf_escaped(format, gettext("State"), gettext(state_text));
    std::string markup = state;
    g_free(state);
    // Appends what pps_status_markup says of the pulse, which is empty while its health is
    // unknown.
    markup += pps_status_markup(pps_status(), app_state().pps_edge);
    // Compared with the last markup set, so a refresh on every heartbeat leaves the label alone
    // when nothing changed.
    if (markup == gui.pps_state_markup)
        return;
    gui.pps_state_markup = markup;
    gtk_label_set_markup(GTK_LABEL(gui.pps_state_label), markup.c_str());
}


// Sets the label's text when it differs from what was last set.
void set_text_if_changed(GtkWidget* label, std::string& shown, const std::string& text)
{
    // shown is the caller's cache of the label's last text. A null label, when the page is not
    // built, or an unchanged text does nothing.
    if (label == nullptr || text == shown)
        return;
    shown = text;
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

GtkWidget* left_label(const char* text)
{
    // Left-aligned and vertically centred. A null text gives an empty label that a refresh fills
    // later.
    GtkWidget* label = gtk_label_new(text);
    gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
    return label;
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
    // The settings are loaded into the shared state first; the locals below copy them before any
    // widget exists.
    app_state_load_receiver_settings(app);
    // Both label updates run on every heartbeat from now on; each one returns early while its
    // widgets are still null.
    heartbeat_add_refresh(pps_state_label_update);
    heartbeat_add_refresh(receiver_delay_labels_update);
    const int port = app.com_port;
    const int baud = app.baudrate;
    const bool use_pps = app.use_pps;
    const bool use_cts = app.use_cts;
    const bool show_nmea = app.show_nmea_info;
    const bool gps_only = app.gps_only;
    const int edge = app.pps_edge;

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
    GtkWidget* delay_box;
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Receiver delay", &delay_box), 0, 2, 1, 2, wide, GTK_FILL,
                     2, 2);
    // Only the debug frame expands vertically, so it takes the height the other sections leave.
    gtk_table_attach(GTK_TABLE(page), make_section_frame("Debug View", &debug_box), 0, 2, 2, 3, wide, wide, 2, 2);

    gui.port_combo = gtk_combo_box_new_text();
    // Fills the combo and selects the loaded port. Its changed signal is not connected yet, so
    // this neither stores the port nor restarts the reader.
    port_combo_fill(gui.port_combo, port);
    gtk_box_pack_start(GTK_BOX(comm_box),
                       labelled_row("COM port:", gui.port_combo,
                                    "The communication port must be set to the same port the GPS receiver is "
                                    "connected to."),
                       TRUE, FALSE, 0);
    gui.baud_combo = gtk_combo_box_new_text();
    // For example, a loaded 9600 makes row 3 active. A rate missing from baud_rate_table leaves
    // -1, so no row is selected.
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
    gui.gps_only_check = gtk_check_button_new_with_label(gettext("Use GPS satellites only"));
    gtk_box_pack_start(GTK_BOX(comm_box), gui.gps_only_check, TRUE, FALSE, 0);
    gui.feed_check = gtk_check_button_new_with_label(gettext("Feed the time server"));
    GtkWidget* feed_row = gtk_hbox_new(FALSE, 8);
    gtk_box_pack_start(GTK_BOX(feed_row), gui.feed_check, FALSE, FALSE, 0);
    gui.time_server_button = time_server_button_new();
    // time_server_button_new may return null, and then the row holds only the check box.
    if (gui.time_server_button != nullptr)
        gtk_box_pack_start(GTK_BOX(feed_row), gui.time_server_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(comm_box), feed_row, TRUE, FALSE, 0);

    gui.use_pps_check = gtk_check_button_new_with_label(gettext("Use 1 Pulse Per Second from GPS receiver"));
    gtk_box_pack_start(GTK_BOX(pps_outer), gui.use_pps_check, TRUE, FALSE, 0);
    gui.pps_box = gtk_vbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(pps_outer), gui.pps_box, TRUE, FALSE, 0);
    GtkWidget* lines = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(gui.pps_box), lines, TRUE, FALSE, 0);
    gui.use_cts_radio = gtk_radio_button_new_with_label(nullptr, gettext("Use CTS"));
    // The DSR radio joins the group that the CTS radio started, so exactly one of the two is
    // active at a time.
    gui.use_dsr_radio =
        gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(gui.use_cts_radio), gettext("Use DSR"));
    gtk_box_pack_start(GTK_BOX(lines), gui.use_cts_radio, FALSE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(lines), gui.use_dsr_radio, FALSE, TRUE, 0);
    gui.pps_edge_combo = gtk_combo_box_new_text();
    // In PpsEdgeChoice order.
    for (const char* text :
         {gettext("Automatic"), gettext("Leading (line becomes active on the second)"), gettext("Trailing")})
        gtk_combo_box_append_text(GTK_COMBO_BOX(gui.pps_edge_combo), text);
    // The stored pps_edge is used directly as the row index.
    gtk_combo_box_set_active(GTK_COMBO_BOX(gui.pps_edge_combo), edge);
    gtk_box_pack_start(GTK_BOX(gui.pps_box),
                       labelled_row("1PPS edge:", gui.pps_edge_combo,
                                    "Which change of the 1PPS line marks the second. Automatic learns from the "
                                    "pulse which edge is on time: the short pulse's start; with a square wave the "
                                    "edge the receiver's known delay fits, else the leading edge."),
                       TRUE, FALSE, 0);
    GtkWidget* state_row = gtk_hbox_new(FALSE, 8);
    gtk_box_pack_start(GTK_BOX(gui.pps_box), state_row, TRUE, FALSE, 0);
    gui.pps_state_label = gtk_label_new(nullptr);
    gtk_misc_set_alignment(GTK_MISC(gui.pps_state_label), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(state_row), gui.pps_state_label, FALSE, FALSE, 0);
    gui.pps_refresh_button = gtk_button_new_from_stock("gtk-refresh");
    gtk_box_pack_end(GTK_BOX(state_row), gui.pps_refresh_button, FALSE, FALSE, 0);
    // This is the text shown before the first refresh, with the pulse description appended like
    // any later update.
    set_state_markup("%s: <span foreground=\"#f00\">%s</span>", "No PPS signal");

    gui.delay_label = left_label(nullptr);
    gtk_box_pack_start(GTK_BOX(delay_box), gui.delay_label, FALSE, FALSE, 0);
    GtkWidget* delay_row = gtk_hbox_new(FALSE, 4);
    gtk_box_pack_start(GTK_BOX(delay_box), delay_row, FALSE, FALSE, 0);
    GtkWidget* by_hand_label = gtk_label_new(gettext("Delay by hand:"));
    gtk_box_pack_start(GTK_BOX(delay_row), by_hand_label, FALSE, FALSE, 0);
    // Whole milliseconds, from 0 to delay_max_ms.
    gui.delay_spin = gtk_spin_button_new_with_range(0, delay_max_ms, 1);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(gui.delay_spin), 0);
    const ReceiverDelay delay = receiver_delay_current();
    // When no delay is known, the spin stays at 0, its range minimum.
    if (delay.source != DelaySource::none)
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(gui.delay_spin), delay.ms);
    gtk_box_pack_start(GTK_BOX(delay_row), gui.delay_spin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(delay_row), gtk_label_new(gettext("ms")), FALSE, FALSE, 0);
    gui.delay_set_button = gtk_button_new_with_label(gettext("Set"));
    gtk_box_pack_start(GTK_BOX(delay_row), gui.delay_set_button, FALSE, FALSE, 0);
    gui.delay_measure_button = gtk_button_new_with_label(gettext("Measure"));
    gtk_box_pack_end(GTK_BOX(delay_row), gui.delay_measure_button, FALSE, FALSE, 0);
    gui.delay_status_label = left_label(nullptr);
    gtk_box_pack_start(GTK_BOX(delay_box), gui.delay_status_label, FALSE, FALSE, 0);
    // The delay labels are filled now rather than at the first heartbeat.
    receiver_delay_labels_update();

    gui.show_nmea_check = gtk_check_button_new_with_label(gettext("Show the received NMEA data"));
    gtk_box_pack_start(GTK_BOX(debug_box), gui.show_nmea_check, FALSE, FALSE, 0);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(debug_box), scrolled, TRUE, TRUE, 0);
    // debug_view_new also stores the view in gui_state().nmea_text_view, which the tooltip below
    // uses.
    gtk_container_add(GTK_CONTAINER(scrolled), debug_view_new());

    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.use_pps_check), use_pps);
    // The inner 1PPS controls are greyed out while 1PPS is off, and use_pps_toggled keeps them in
    // step later.
    gtk_widget_set_sensitive(gui.pps_box, use_pps);
    // Activating one radio of the pair deactivates the other, so use_cts alone decides which one
    // is on.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(use_cts ? gui.use_cts_radio : gui.use_dsr_radio), TRUE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.show_nmea_check), show_nmea);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.gps_only_check), gps_only);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.feed_check), app.feed_time_server);

    set_page_tooltip(gui.use_pps_check, "When this check-box is selected, Corvanta waits for the RS-232 DSR or CTS line "
                                   "to change state before setting the PC clock.");
    set_page_tooltip(gui.gps_only_check,
                     "Takes the time and the fix only from the receiver's GPS sentences ($GPGGA and $GPRMC) and "
                     "ignores those of GLONASS, Galileo, BeiDou and the other systems, and their combined ones "
                     "($GNGGA, $GNRMC).");
    set_page_tooltip(gui.feed_check,
                     "Hands each second's time to the NTP server (chrony or ntpd) through its shared-memory "
                     "reference clock: unit 0 the sentences' time, unit 1 the 1PPS edge. The server then sets the "
                     "clock and serves the network; Corvanta no longer sets the clock itself.");
    set_page_tooltip(gui.use_cts_radio, "Selects the RS-232 hardware line to be used as the 1PPS input.");
    set_page_tooltip(gui.use_dsr_radio, "Selects the RS-232 hardware line to be used as the 1PPS input.");
    set_page_tooltip(gui.pps_refresh_button,
                "Click this button for check availability of the 1PPS signal on DSR or CTS line.");
    set_page_tooltip(gui.pps_state_label,
                "Here you can see state of the 1PPS signal after click on 'Refresh' button");
    const char* delay_tip = "The time from the receiver's second to the first byte of that second's sentences. "
                            "Corrections without 1PPS take it off, so that the clock is set to the true start of "
                            "the second.";
    set_page_tooltip(gui.delay_label, delay_tip);
    set_page_tooltip(by_hand_label, delay_tip);
    set_page_tooltip(gui.delay_spin, delay_tip);
    set_page_tooltip(gui.delay_set_button, "Stores the delay typed beside it for the receiver on this port.");
    set_page_tooltip(gui.delay_measure_button,
                     "Measures the delay for 60 seconds against 1PPS, or without it against the PC clock when "
                     "network time keeps that synchronised, and stores it for the receiver on this port.");
    set_page_tooltip(gui.show_nmea_check, "Click this check-box if you want to see the raw data in NMEA format received "
                                     "from COM port.");
    set_page_tooltip(gui.nmea_text_view, "Here you can see list of the NMEA sentences received from COM port.");

    // Connected last: building the page writes nothing and leaves the reader alone.
    g_signal_connect(gui.port_combo, "changed", G_CALLBACK(com_port_changed), nullptr);
    g_signal_connect(gui.baud_combo, "changed", G_CALLBACK(baudrate_changed), nullptr);
    // pps_box is passed as user data, so the handler can grey it out or enable it.
    g_signal_connect(gui.use_pps_check, "toggled", G_CALLBACK(use_pps_toggled), gui.pps_box);
    // Only the CTS radio is connected. In a two-button group, choosing either one changes CTS's
    // state, so this single handler sees both choices.
    g_signal_connect(gui.use_cts_radio, "toggled", G_CALLBACK(use_cts_toggled), nullptr);
    g_signal_connect(gui.pps_refresh_button, "clicked", G_CALLBACK(pps_refresh_clicked), nullptr);
    // This is connected with no widget, so the handler changes only the flag and its setting.
    g_signal_connect(gui.show_nmea_check, "toggled", G_CALLBACK(show_nmea_info_toggled), nullptr);
    g_signal_connect(gui.gps_only_check, "toggled", G_CALLBACK(gps_only_toggled), nullptr);
    g_signal_connect(gui.feed_check, "toggled", G_CALLBACK(feed_time_server_toggled), nullptr);
    g_signal_connect(gui.pps_edge_combo, "changed", G_CALLBACK(pps_edge_changed), nullptr);
    g_signal_connect(gui.delay_set_button, "clicked", G_CALLBACK(delay_set_clicked), nullptr);
    g_signal_connect(gui.delay_measure_button, "clicked", G_CALLBACK(delay_measure_clicked), nullptr);
    return page;
}

void pps_state_label_update()
{
    // 0 means no signal (red) and 1 means present (green). 2 means a check is pending after
    // Refresh. Any other value, such as the -1 set by use_cts_toggled, shows "Unknown".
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
    // A buffer of 512 entries is handed to com_list_ports, and its return value is taken as the
    // number of entries filled.
    std::vector<std::int16_t> ports(512);
    const int count = com_list_ports(ports.data());
    // While this flag is set, com_port_changed ignores the changed signals caused by removing and
    // appending rows.
    gui.port_list_filling = true;
    // Removes as many rows as the last fill added, always from the top, so the combo ends up
    // empty.
    for (int i = 0; i < gui.port_list_count; ++i)
        gtk_combo_box_remove_text(GTK_COMBO_BOX(combo), 0);
    gui.port_list_count = 0;
    int active = -1;
    for (int i = 0; i < count; ++i) {
        gtk_combo_box_append_text(GTK_COMBO_BOX(combo), std::to_string(ports[static_cast<std::size_t>(i)]).c_str());
        if (ports[static_cast<std::size_t>(i)] == port_to_select)
            active = i;
    }
    // Pending events, including changed signals from these edits, are handled while the flag is
    // still set.
    while (gtk_events_pending())
        gtk_main_iteration();
    gui.port_list_filling = false;
    gui.port_list_count = count;
    // The selection happens after the flag is cleared, so a connected com_port_changed acts on it.
    // The index is -1 when port_to_select is not among the ports found, leaving no row selected.
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), active);
}

std::optional<std::string> combo_active_text(GtkWidget* combo)
{
    GtkTreeIter iter;
    // Returns nullopt when no row is active or the row has no text. Otherwise the model's string
    // is copied and then freed.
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
    // atoi gives 0 for text without a leading number.
    const int port = std::atoi(text->c_str());
    // Choosing the current port again restarts the reader only if it is not running. A different
    // port is stored and always restarts it.
    if (port == app.com_port && is_thread_com_read_running())
        return;
    app.com_port = port;
    settings_set_int("com_port", port);
    restart_thread_com_read();
}

void baudrate_changed(GtkComboBox* combo, gpointer)
{
    const auto text = combo_active_text(GTK_WIDGET(combo));
    // With no active row the rate falls back to 4800, which is still stored, and the reader is
    // still restarted.
    const int rate = text ? std::atoi(text->c_str()) : 4800;
    settings_set_int("baudrate", rate);
    app_state().baudrate = rate;
    restart_thread_com_read();
}

void use_pps_toggled(GtkToggleButton* check, gpointer inner_box)
{
    const bool on = gtk_toggle_button_get_active(check);
    app_state().use_pps = on;
    // The box's sensitivity is changed only when the user data is really a widget.
    if (inner_box != nullptr && GTK_IS_WIDGET(inner_box))
        gtk_widget_set_sensitive(GTK_WIDGET(inner_box), on);
    settings_set_bool("use_pps", on);
    pps_watch_settings_changed();
}

void use_cts_toggled(GtkToggleButton* radio, gpointer)
{
    AppState& app = app_state();
    const bool cts = gtk_toggle_button_get_active(radio);
    app.use_cts = cts;
    settings_set_bool("use_cts", cts);
    // -1 makes pps_state_label_update show "Unknown", and any pending check request is cleared
    // when the line changes.
    app.state_1PPS = -1;
    app.pps_check_requested = false;
    pps_watch_settings_changed();
    // The label is updated at once rather than at the next heartbeat.
    pps_state_label_update();
}

void pps_refresh_clicked(GtkButton*, gpointer)
{
    AppState& app = app_state();
    // The label shows "Getting the state..." at its next update and keeps it until state_1PPS is
    // set to another value.
    app.state_1PPS = 2;
    request_pps_check();
}

void show_nmea_info_toggled(GtkToggleButton* check, gpointer widget)
{
    const bool on = gtk_toggle_button_get_active(check);
    app_state().show_nmea_info = on;
    // The sensitivity is changed only when a widget is given; this page connects the handler with
    // none.
    if (widget != nullptr && GTK_IS_WIDGET(widget))
        gtk_widget_set_sensitive(GTK_WIDGET(widget), on);
    settings_set_bool("show_nmea_info", on);
}

void gps_only_toggled(GtkToggleButton* check, gpointer)
{
    const bool on = gtk_toggle_button_get_active(check);
    app_state().gps_only = on;
    settings_set_bool("gps_only", on);
}

void pps_edge_changed(GtkComboBox* combo, gpointer)
{
    const int edge = gtk_combo_box_get_active(combo);
    // -1 means no row is active and is ignored.
    if (edge < 0)
        return;
    // The row index is stored as the edge choice, so the rows must stay in PpsEdgeChoice order.
    app_state().pps_edge = edge;
    settings_set_int("pps_edge", edge);
    pps_watch_settings_changed();
}

void delay_set_clicked(GtkButton*, gpointer)
{
    GtkSpinButton* spin = GTK_SPIN_BUTTON(gui_state().delay_spin);
    gtk_spin_button_update(spin);  // a value typed but not yet entered
    receiver_delay_set_by_hand(gtk_spin_button_get_value(spin));
    // The labels are updated at once so the new delay shows without waiting for the heartbeat.
    receiver_delay_labels_update();
}

void delay_measure_clicked(GtkButton*, gpointer)
{
    receiver_delay_measure_start();
    // Updating right after the start greys out Measure while the measurement runs.
    receiver_delay_labels_update();
}

std::string pps_status_markup(const PpsStatus& status, int edge_choice)
{
    const char* problem = nullptr;
    switch (status.health) {
    // While the health is unknown, nothing is appended after the state.
    case PpsHealth::unknown: return "";
    case PpsHealth::no_pulse: problem = gettext("no pulse for over 1.5 s"); break;
    case PpsHealth::flapping: problem = gettext("line changes more than twice a second"); break;
    case PpsHealth::phase_moving: problem = gettext("pulse not on the second"); break;
    case PpsHealth::good: break;
    }
    gchar* markup;
    // A problem is shown in red after a dash, and nothing is said of the edge.
    if (problem != nullptr) {
        markup = g_markup_printf_escaped(" — <span foreground=\"#e00\">%s</span>", problem);
    } else {
        std::string pulse;
        // For example, a short leading pulse of 100 ms gives " — leading edge, 100 ms pulse".
        if (!status.square)
            pulse = printed(status.leading ? gettext("leading edge, %d ms pulse")
                                           : gettext("trailing edge, %d ms pulse"),
                            status.pulse_ms);
        else if (edge_choice == static_cast<int>(PpsEdgeChoice::automatic) && status.by_delay)
            pulse = status.leading ? gettext("square wave: leading edge, as the receiver's delay fits")
                                   : gettext("square wave: trailing edge, as the receiver's delay fits");
        else if (edge_choice == static_cast<int>(PpsEdgeChoice::automatic))
            // Both phases alike: nothing in the pulse tells the edge.
            pulse = gettext("square wave: leading edge assumed on time");
        else
            pulse = status.leading ? gettext("square wave, leading edge") : gettext("square wave, trailing edge");
        // The text is escaped, so a translation cannot break the surrounding markup.
        markup = g_markup_printf_escaped(" — %s", pulse.c_str());
    }
    std::string copy = markup;
    g_free(markup);
    return copy;
}

void receiver_delay_labels_update()
{
    GuiState& gui = gui_state();
    set_text_if_changed(gui.delay_label, gui.delay_text, receiver_delay_text(receiver_delay_current()));
    const DelayMeasurement measurement = receiver_delay_measurement();
    set_text_if_changed(gui.delay_status_label, gui.delay_status_text, delay_measurement_text(measurement));
    // Measure is greyed out while a measurement runs and enabled in every other state.
    if (gui.delay_measure_button != nullptr)
        gtk_widget_set_sensitive(gui.delay_measure_button, measurement.state != MeasureState::running);
}

void feed_time_server_toggled(GtkToggleButton* check, gpointer)
{
    const bool on = gtk_toggle_button_get_active(check);
    // Only the flag and its setting change here.
    app_state().feed_time_server = on;
    settings_set_bool("feed_time_server", on);
}
