// gps_config_page: port, baud rate, 1PPS line and its test, the debug view switch.
#pragma once

#include "clock/delay_texts.h"
#include "clock/precision.h"

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string>

inline constexpr std::array<int, 8> baud_rate_table = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Loads com_port, baudrate, use_pps, use_cts, show_nmea_info and pps_edge, builds the page.
GtkWidget* gps_config_page_new();

// The 1PPS state label from state_1PPS and pps_status(), on each refresh.
// The markup is set only when it changed.
void pps_state_label_update();

// The receiver delay and its measurement's labels, on each refresh; each
// text set only when it changed.
void receiver_delay_labels_update();

// " — leading edge, 100 ms pulse", a problem in red, or "" while unknown:
// what pps_state_label shows after the state.
std::string pps_status_markup(const PpsStatus& status, int edge_choice);

void port_combo_fill(GtkWidget* combo, int port_to_select);
std::optional<std::string> combo_active_text(GtkWidget* combo);

// Handlers, public for the tests that drive the real widgets.
void com_port_changed(GtkComboBox* combo, gpointer);
void baudrate_changed(GtkComboBox* combo, gpointer);
void use_pps_toggled(GtkToggleButton* check, gpointer inner_box);
void use_cts_toggled(GtkToggleButton* radio, gpointer);
void pps_refresh_clicked(GtkButton*, gpointer);
void show_nmea_info_toggled(GtkToggleButton* check, gpointer widget);
void gps_only_toggled(GtkToggleButton* check, gpointer);
void feed_time_server_toggled(GtkToggleButton* check, gpointer);
void pps_edge_changed(GtkComboBox* combo, gpointer);
void delay_set_clicked(GtkButton*, gpointer);
void delay_measure_clicked(GtkButton*, gpointer);
