// gps_config_page: port, baud rate, 1PPS line and its test, the debug view switch.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <optional>
#include <string>

inline constexpr std::array<int, 8> baud_rate_table = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Loads com_port, baudrate, use_pps, use_cts and show_nmea_info, builds the page.
GtkWidget* gps_config_page_new();

// The 1PPS state label from state_1PPS; every 50 ms tick.
void pps_state_label_update();

void port_combo_fill(GtkWidget* combo, int port_to_select);
std::optional<std::string> combo_active_text(GtkWidget* combo);

// Handlers, public for the tests that drive the real widgets.
void com_port_changed(GtkComboBox* combo, gpointer);
void baudrate_changed(GtkComboBox* combo, gpointer);
void use_pps_toggled(GtkToggleButton* check, gpointer inner_box);
void use_cts_toggled(GtkToggleButton* radio, gpointer);
void pps_refresh_clicked(GtkButton*, gpointer);
void show_nmea_info_toggled(GtkToggleButton* check, gpointer widget);
