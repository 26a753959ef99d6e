// satellites_page: the sky (where each satellite is, whether it is used)
// and each satellite's signal, drawn with cairo, with a summary line.
#pragma once

#include "gps/sky_view.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

// Each system's colour (0xRRGGBB), and the page's background.
unsigned sky_system_colour(SkySystem system);
inline constexpr unsigned sky_background_colour = 0xffffff;

// Where one drawing put things: the sky's circle and each satellite's mark
// (those with a position), in the drawing's pixels.
struct SkyMark {
    SkySatellite satellite;
    double x, y;
};
struct SkyPlot {
    double centre_x = 0, centre_y = 0, radius = 0;
    double mark_radius = 0;
    std::vector<SkyMark> marks;
    int bars = 0;  // signal bars drawn
};

// The sky plot on the left of a width × height area at 0,0 of cr, the
// signal bars on the right. font may be null (Sans 8).
SkyPlot sky_plot_draw(cairo_t* cr, int width, int height, const std::vector<SkySatellite>& satellites,
                      const PangoFontDescription* font);

// "In view 23 (GPS 9, GLONASS 6, Galileo 5, BeiDou 3) · used 14 · best signal 47 dB-Hz".
std::string sky_summary_text(const std::vector<SkySatellite>& satellites);

// The sixth page. Its sky is taken again only while it is the page shown.
GtkWidget* satellites_page_new();
void satellites_page_refresh();

// The page's drawing area and summary label (null before it is built).
GtkWidget* satellites_page_area();
GtkWidget* satellites_page_summary();
