// satellites_page: a drawing area for the sky and the bars, the summary
// under it; refreshed by the heartbeat while it is the page shown.
#include "pages/satellites_page.h"

#include "pages/text_pen.h"

#include "ui/gui_state.h"
#include "ui/heartbeat.h"

#include <glib.h>
#include <libintl.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr unsigned ring_colour = 0xc8c8c8;
constexpr unsigned horizon_colour = 0x8a8a8a;
constexpr unsigned text_colour = 0x3c3c3c;
// Signals are clamped at this value, so a bar's height is snr/55 of the bar area: 44 dB-Hz fills
// 80%.
constexpr int strongest_shown = 55;  // dB-Hz at a full bar

struct Page {
    GtkWidget* box = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* summary = nullptr;
    std::vector<SkySatellite> satellites;
};

// There is one page at a time. page_destroyed resets it, so page_shown and the accessors see nulls
// afterwards.
Page page;

const char* system_name(SkySystem system)
{
    switch (system) {
    case SkySystem::gps: return gettext("GPS");
    case SkySystem::glonass: return gettext("GLONASS");
    case SkySystem::galileo: return gettext("Galileo");
    case SkySystem::beidou: return gettext("BeiDou");
    case SkySystem::qzss: return gettext("QZSS");
    case SkySystem::navic: return gettext("NavIC");
    case SkySystem::sbas: break;
    }
    // SBAS is the fall-through, so any unlisted system is named SBAS.
    return gettext("SBAS");
}

void draw_sky(cairo_t* cr, TextPen& pen, SkyPlot& plot, const std::vector<SkySatellite>& satellites)
{
    const double r = plot.radius;
    set_colour(cr, ring_colour);
    cairo_set_line_width(cr, 1);
    // A ring's radius shrinks linearly with elevation, so 30° lies at 2/3 of r, 60° at 1/3 of r,
    // and the zenith at the centre.
    for (const double elevation : {30.0, 60.0}) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, plot.centre_x, plot.centre_y, r * (90 - elevation) / 90, 0, 2 * G_PI);
    }
    cairo_move_to(cr, plot.centre_x - r, plot.centre_y);
    cairo_line_to(cr, plot.centre_x + r, plot.centre_y);
    cairo_move_to(cr, plot.centre_x, plot.centre_y - r);
    cairo_line_to(cr, plot.centre_x, plot.centre_y + r);
    cairo_stroke(cr);
    set_colour(cr, horizon_colour);
    cairo_set_line_width(cr, 1.5);
    cairo_new_sub_path(cr);
    cairo_arc(cr, plot.centre_x, plot.centre_y, r, 0, 2 * G_PI);
    cairo_stroke(cr);
    // TRANSLATORS: the compass points around the sky plot: north, east, south, west.
    const char* points[] = {gettext("N"), gettext("E"), gettext("S"), gettext("W")};
    const int h = pen.height();
    set_colour(cr, text_colour);
    // The compass letters sit just outside the horizon circle. E and W are 8 px out and centred on
    // their text height.
    pen.centred(points[0], plot.centre_x, plot.centre_y - r - h - 1);
    pen.centred(points[1], plot.centre_x + r + 8, plot.centre_y - h / 2.0);
    pen.centred(points[2], plot.centre_x, plot.centre_y + r + 1);
    pen.centred(points[3], plot.centre_x - r - 8, plot.centre_y - h / 2.0);

    const double m = plot.mark_radius;
    for (const SkySatellite& s : satellites) {
        // Satellites below the horizon get no mark.
        if (s.elevation < 0)
            continue;
        const double from_centre = r * (90 - s.elevation) / 90;
        const double azimuth = s.azimuth * G_PI / 180;
        // Azimuth runs clockwise from north at the top, so x uses sin and y uses minus cos. At
        // azimuth 90° and elevation 0, the mark lands at (centre_x + r, centre_y).
        const SkyMark mark{s, plot.centre_x + from_centre * std::sin(azimuth),
                           plot.centre_y - from_centre * std::cos(azimuth)};
        plot.marks.push_back(mark);
        cairo_new_sub_path(cr);
        cairo_arc(cr, mark.x, mark.y, m, 0, 2 * G_PI);
        // Used satellites are filled discs. Others are rings filled with the background and
        // outlined in the system's colour.
        if (s.used) {
            set_colour(cr, sky_system_colour(s.system));
            cairo_fill(cr);
        } else {
            set_colour(cr, sky_background_colour);
            cairo_fill_preserve(cr);
            set_colour(cr, sky_system_colour(s.system));
            cairo_set_line_width(cr, 2);
            cairo_stroke(cr);
        }
        set_colour(cr, text_colour);
        pen.centred(std::to_string(s.prn), mark.x, mark.y + m + 1);
    }
}

void draw_bars(cairo_t* cr, TextPen& pen, SkyPlot& plot, const std::vector<SkySatellite>& satellites, double left,
               double width, double height)
{
    // Nothing is drawn for no satellites, or when less than 20 px is left for the bars.
    if (satellites.empty() || width < 20)
        return;
    const int h = pen.height();
    const double top = 4;
    const double bottom = height - h - 4;
    // Each satellite gets at most 22 px and shares the width otherwise: 200 px for 12 satellites
    // gives about 16.7 px each.
    const double step = std::min(22.0, width / static_cast<double>(satellites.size()));
    set_colour(cr, horizon_colour);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, left, bottom + 0.5);
    cairo_line_to(cr, left + step * static_cast<double>(satellites.size()), bottom + 0.5);
    cairo_stroke(cr);
    double x = left;
    for (const SkySatellite& s : satellites) {
        // Satellites without a positive signal get no bar but keep their slot and label. plot.bars
        // counts only drawn bars.
        if (s.snr > 0) {
            const double bar = (bottom - top) * std::min(s.snr, strongest_shown) / strongest_shown;
            cairo_rectangle(cr, x + 2, bottom - bar, step - 4, bar);
            set_colour(cr, sky_system_colour(s.system));
            if (s.used) {
                cairo_fill(cr);
            } else {
                cairo_set_line_width(cr, 2);
                cairo_stroke(cr);
            }
            ++plot.bars;
        }
        // PRN labels appear only when a slot is at least 14 px wide.
        if (step >= 14) {
            set_colour(cr, text_colour);
            pen.centred(std::to_string(s.prn), x + step / 2, bottom + 2);
        }
        x += step;
    }
}

bool page_shown()
{
    const GuiState& gui = gui_state();
    // The page counts as shown only when it was built, the notebook exists, the window is shown,
    // and the notebook's current page is this box.
    if (page.box == nullptr || gui.notebook == nullptr || !heartbeat_window_shown())
        return false;
    GtkNotebook* notebook = GTK_NOTEBOOK(gui.notebook);
    return gtk_notebook_get_nth_page(notebook, gtk_notebook_get_current_page(notebook)) == page.box;
}

gboolean area_expose(GtkWidget* area, GdkEventExpose*, gpointer)
{
    cairo_t* cr = gdk_cairo_create(area->window);
    // The drawing takes the satellites stored by the last refresh and the widget's style font.
    sky_plot_draw(cr, area->allocation.width, area->allocation.height, page.satellites, area->style->font_desc);
    cairo_destroy(cr);
    return TRUE;
}

void page_switched(GtkNotebook*, GtkNotebookPage*, guint number, gpointer)
{
    // The page becomes the current one after this signal: refreshed then.
    if (gtk_notebook_get_nth_page(GTK_NOTEBOOK(gui_state().notebook), static_cast<int>(number)) == page.box)
        g_idle_add([](gpointer) -> gboolean { satellites_page_refresh(); return G_SOURCE_REMOVE; }, nullptr);
}

void page_destroyed(GtkWidget*, gpointer)
{
    page = Page{};
}

}  // namespace

unsigned sky_system_colour(SkySystem system)
{
    switch (system) {
    case SkySystem::gps: return 0x1f5fbf;
    case SkySystem::glonass: return 0xd03020;
    case SkySystem::galileo: return 0x2a9d3a;
    case SkySystem::beidou: return 0xe08a00;
    case SkySystem::qzss: return 0x8e44ad;
    case SkySystem::navic: return 0x008b8b;
    case SkySystem::sbas: break;
    }
    return 0x707070;
}

SkyPlot sky_plot_draw(cairo_t* cr, int width, int height, const std::vector<SkySatellite>& satellites,
                      const PangoFontDescription* font)
{
    SkyPlot plot;
    cairo_save(cr);
    set_colour(cr, sky_background_colour);
    cairo_paint(cr);
    TextPen pen(cr, font, "Sans 8");
    const int h = pen.height();
    // The sky takes a square of the height, or of half the width if smaller, at the left. The
    // radius keeps a text height plus 4 px for the compass letters and is at least 10 px.
    const double side = std::min(static_cast<double>(height), width * 0.5);
    plot.radius = std::max(10.0, side / 2 - h - 4);
    plot.centre_x = side / 2;
    plot.centre_y = height / 2.0;
    plot.mark_radius = 6;
    draw_sky(cr, pen, plot, satellites);
    // The bars start 12 px right of the square and end 4 px before the right edge.
    draw_bars(cr, pen, plot, satellites, side + 12, width - side - 16, height);
    cairo_restore(cr);
    return plot;
}

std::string sky_summary_text(const std::vector<SkySatellite>& satellites)
{
    if (satellites.empty())
        return gettext("No satellites in view");
    int per_system[sky_system_count] = {};
    int used = 0;
    // best starts at -1, so the "no signal" text is chosen unless some satellite has a positive
    // signal.
    int best = -1;
    for (const SkySatellite& s : satellites) {
        // The per-system counts are indexed by the system's enum value, which must be below
        // sky_system_count. Systems are listed in enum order, and those with no satellites are
        // skipped.
        ++per_system[static_cast<int>(s.system)];
        used += s.used ? 1 : 0;
        best = std::max(best, s.snr);
    }
    std::string systems;
    for (int i = 0; i < sky_system_count; ++i) {
        if (per_system[i] == 0)
            continue;
        gchar* part = g_strdup_printf("%s %d", system_name(static_cast<SkySystem>(i)), per_system[i]);
        systems += (systems.empty() ? "" : ", ") + std::string(part);
        g_free(part);
    }
    const int in_view = static_cast<int>(satellites.size());
    gchar* text = best > 0 ? g_strdup_printf(gettext("In view %d (%s) · used %d · best signal %d dB-Hz"), in_view,
                                             systems.c_str(), used, best)
                           : g_strdup_printf(gettext("In view %d (%s) · used %d · no signal"), in_view,
                                             systems.c_str(), used);
    std::string result = text;
    g_free(text);
    return result;
}

GtkWidget* satellites_page_new()
{
    // The refresh is registered before the page exists; it returns early until page_shown holds.
    heartbeat_add_refresh(satellites_page_refresh);
    page = Page{};
    page.box = gtk_vbox_new(FALSE, 6);
    gtk_container_set_border_width(GTK_CONTAINER(page.box), 6);
    page.area = gtk_drawing_area_new();
    gtk_widget_set_size_request(page.area, 420, 220);
    gtk_box_pack_start(GTK_BOX(page.box), page.area, TRUE, TRUE, 0);
    // The summary starts with the text for no satellites.
    page.summary = gtk_label_new(sky_summary_text({}).c_str());
    gtk_misc_set_alignment(GTK_MISC(page.summary), 0.0f, 0.5f);
    gtk_box_pack_start(GTK_BOX(page.box), page.summary, FALSE, FALSE, 0);
    g_signal_connect(page.area, "expose-event", G_CALLBACK(area_expose), nullptr);
    g_signal_connect(page.box, "destroy", G_CALLBACK(page_destroyed), nullptr);
    // The switch-page handler is connected only if the notebook exists when the page is built.
    if (gui_state().notebook != nullptr)
        g_signal_connect(gui_state().notebook, "switch-page", G_CALLBACK(page_switched), nullptr);
    return page.box;
}

void satellites_page_refresh()
{
    // A hidden page is not updated, so its satellites and summary stay as they were until it is
    // shown again.
    if (!page_shown())
        return;
    // The steady clock, not wall time, is passed to sky_shared_satellites as now_ms.
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    page.satellites = sky_shared_satellites(now_ms);
    gtk_label_set_text(GTK_LABEL(page.summary), sky_summary_text(page.satellites).c_str());
    // This only queues a redraw; the drawing happens in area_expose.
    gtk_widget_queue_draw(page.area);
}

GtkWidget* satellites_page_area()
{
    // This returns null before the page is built and after it is destroyed, as does
    // satellites_page_summary.
    return page.area;
}

GtkWidget* satellites_page_summary()
{
    return page.summary;
}
