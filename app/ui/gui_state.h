// gui_state: the widgets and GUI-thread state the window, menus, tray and pages share.
#pragma once

#include "core/history_log.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

struct GuiState {
    GtkWidget* main_window = nullptr;
    GtkTooltips* app_tooltips = nullptr;
    GtkWidget* notebook = nullptr;
    GtkAccelGroup* accel_group = nullptr;
    int current_page_index = -1;
    GtkWidget* hint_dialog = nullptr;
    int tray_icon_state = -1;
    GtkWidget* correct_menu_item = nullptr;
    // Iconified where it would be hidden, for want of a notification area.
    bool iconified_for_tray = false;
    std::string tray_tooltip;  // the icon's tooltip as last set; empty: "Corvanta"

    // GPS info page
    GtkWidget* gps_time_label = nullptr;
    GtkWidget* local_time_label = nullptr;
    GtkWidget* last_update_label = nullptr;
    GtkWidget* clock_status_label = nullptr;  // why the clock was not set; hidden while it was
    GtkWidget* next_update_label = nullptr;
    GtkWidget* satellites_label = nullptr;
    GtkWidget* gps_mode_label = nullptr;
    bool gps_mode_tip_warns = false;  // the mode label's tooltip says the fix does not set the clock
    GtkWidget* latitude_label = nullptr;
    GtkWidget* longitude_label = nullptr;
    GtkWidget* altitude_label = nullptr;
    GtkWidget* auto_update_check = nullptr;
    GtkWidget* correct_button = nullptr;
    GtkWidget* schedule_combo = nullptr;
    GtkWidget* units_combo = nullptr;
    GtkWidget* offset_label = nullptr;  // the PC clock's live offset from GPS time
    std::string offset_markup;          // as last set
    GtkWidget* leave_clock_spin = nullptr;
    GtkWidget* feeding_label = nullptr;  // shown while the time server is fed
    int feeding_shown = -1;              // the state the Update Time frame shows

    // GPS configuration page and debug view
    GtkWidget* port_combo = nullptr;
    GtkWidget* baud_combo = nullptr;
    GtkWidget* use_pps_check = nullptr;
    GtkWidget* use_cts_radio = nullptr;
    GtkWidget* use_dsr_radio = nullptr;
    GtkWidget* pps_box = nullptr;
    GtkWidget* pps_state_label = nullptr;
    GtkWidget* pps_refresh_button = nullptr;
    std::string pps_state_markup;  // as last set
    GtkWidget* pps_edge_combo = nullptr;
    GtkWidget* delay_label = nullptr;
    std::string delay_text;  // as last set
    GtkWidget* delay_spin = nullptr;
    GtkWidget* delay_set_button = nullptr;
    GtkWidget* delay_measure_button = nullptr;
    GtkWidget* delay_status_label = nullptr;
    std::string delay_status_text;  // as last set
    GtkWidget* show_nmea_check = nullptr;
    GtkWidget* gps_only_check = nullptr;
    GtkWidget* feed_check = nullptr;
    GtkWidget* time_server_button = nullptr;  // none where it cannot run
    GtkWidget* nmea_text_view = nullptr;
    bool port_list_filling = false;
    int port_list_count = 0;
    int nmea_view_bytes = 0;

    // General options page
    GtkWidget* auto_run_check = nullptr;
    GtkWidget* turn_to_tray_check = nullptr;
    GtkWidget* above_all_check = nullptr;

    // About page
    GtkWidget* about_text_view = nullptr;
    GdkCursor* link_cursor = nullptr;
    GdkCursor* text_cursor = nullptr;
    bool link_cursor_shown = false;

    // History page
    GtkWidget* history_area = nullptr;
    GtkWidget* history_range_radios[3] = {};
    GtkWidget* history_export_button = nullptr;
    int history_range = 0;  // HistoryRange: last hour, day, week
    std::vector<HistoryRecord> history_records;  // of the last week, by time
    bool history_log_empty = true;                // nothing at all in the log
    std::int64_t history_now_ms = 0;              // the right edge, as last read
    guint history_timer = 0;                      // while the page is shown
};

// GUI thread only.
GuiState& gui_state();
