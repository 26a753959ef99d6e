// history_page: the clock's offset and its corrections over the last hour,
// day or week, drawn with cairo from the history log; export of the log.
#pragma once

#include "core/history_log.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

enum class HistoryRange { hour = 0, day = 1, week = 2 };

// The span of a range in milliseconds.
std::int64_t history_range_ms(HistoryRange range);

// The colours of the offsets and of the correction marks (0xRRGGBB).
inline constexpr unsigned history_offset_colour = 0x1f5fbf;
inline constexpr unsigned history_correction_colour = 0xd03020;

// True when values whose largest size is largest_abs_ms are shown in seconds
// (1000 ms and more), false for milliseconds.
bool history_unit_is_seconds(double largest_abs_ms);

// What one drawing showed: the texts and where things went.
struct HistoryPlot {
    bool empty = true;
    std::string empty_text;             // shown instead of the plot
    bool seconds = false;               // the unit: s, else ms
    std::string unit;                   // the unit as shown (translated)
    std::string caption;                // the y axis caption
    std::vector<std::string> y_labels;  // bottom to top
    std::vector<std::string> x_labels;  // left to right, those drawn
    int offsets_drawn = 0;
    int corrections_drawn = 0;
    int undone_drawn = 0;  // steps something else took back: hollow triangles
    // The plot area in the drawing's pixels, and its scales.
    double left = 0, top = 0, width = 0, height = 0;
    std::int64_t start_ms = 0, end_ms = 0;
    double y_min_ms = 0, y_max_ms = 0;
    // Where a correction's triangle is drawn, above the plot area.
    double marker_y = 0;

    double x_of(std::int64_t unix_ms) const;
    double y_of(double value_ms) const;
};

// Draws records (by time) of the range ending at now_ms on cr in a width ×
// height area at 0,0. font may be null (Sans 9). log_empty chooses the
// empty text when nothing is in the range.
HistoryPlot history_plot_draw(cairo_t* cr, int width, int height, const std::vector<HistoryRecord>& records,
                              HistoryRange range, std::int64_t now_ms, bool log_empty,
                              const PangoFontDescription* font);

// Builds the page (range: last hour). The log is read when the page is shown.
GtkWidget* history_page_new();

// Reads the log again, from now, and redraws.
void history_page_reload();

// Writes the whole history to file; on failure shows the error in a message
// dialog over the main window. True on success.
bool history_export_to(const std::string& file);

// Handlers, public for the tests that drive the real widgets.
void history_range_toggled(GtkToggleButton* radio, gpointer range);
void history_export_clicked(GtkButton*, gpointer);
