// The Satellites page in the real window under Xvfb: the sky from the
// receiver's GSV and GSA, where each satellite is and whether it is used,
// the summary in both languages, the tabs within the window's width.
#include "core/settings.h"
#include "gps/sky_view.h"
#include "pages/pixtex.h"
#include "pages/satellites_page.h"
#include "test_support.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"
#include "ui/main_window.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <libintl.h>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int satellites_tab = 5;

std::int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A receiver's second: GPS, GLONASS, Galileo and BeiDou in view, some used.
void receive_fixture_sky()
{
    sky_shared_clear();
    for (const char* body : {
             "GPGSV,3,1,09,02,45,090,44,05,12,320,31,12,78,200,38,15,30,140,40",
             "GPGSV,3,2,09,18,22,045,29,24,60,300,42,25,05,010,,29,35,230,36",
             "GPGSV,3,3,09,46,32,210,34",
             "GLGSV,2,1,06,65,20,045,35,66,55,120,41,72,40,260,39,74,15,180,27",
             "GLGSV,2,2,06,81,70,330,43,88,08,090,",
             "GAGSV,2,1,05,04,50,060,45,11,70,150,47,19,25,210,33,27,10,290,28,7",
             "GAGSV,2,2,05,30,38,350,40,7",
             "GBGSV,1,1,03,08,65,015,42,13,30,100,37,27,20,240,",
             "GNGSA,A,3,02,12,15,24,29,,,,,,,,1.4,0.8,1.1,1",
             "GNGSA,A,3,66,72,81,,,,,,,,,,1.4,0.8,1.1,2",
             "GNGSA,A,3,04,11,30,,,,,,,,,,1.4,0.8,1.1,3",
             "GNGSA,A,3,08,13,,,,,,,,,,,1.4,0.8,1.1,4",
         })
        sky_shared_take(nmea_line(body).c_str(), steady_ms());
}

class SatellitesPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        settings_set_file_name(dir.file("corvanta.ini"));
        write_file(dir.file("corvanta.ini"), read_file(CORVANTA_SOURCE_DIR "/resources/corvanta.ini"));
        GuiState& gui = gui_state();
        gui = GuiState{};
        gui.app_tooltips = gtk_tooltips_new();
        gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    }
    void TearDown() override
    {
        GuiState& gui = gui_state();
        if (gui.main_window != nullptr)
            gtk_widget_destroy(gui.main_window);
        gui = GuiState{};
        sky_shared_clear();
        settings_set_file_name(settings_default_file_name);
    }

    static void settle()
    {
        for (int i = 0; i < 20; ++i) {
            while (gtk_events_pending())
                gtk_main_iteration();
            g_usleep(10000);
        }
    }

    void build()
    {
        char* cwd = g_get_current_dir();
        ASSERT_EQ(chdir(CORVANTA_BINARY_DIR "/app"), 0);  // the pictures
        main_window_contents_new();
        ASSERT_EQ(chdir(cwd), 0);
        g_free(cwd);
    }

    // The window as it is on the screen.
    static GdkPixbuf* snapshot(GtkWidget* widget)
    {
        GdkPixmap* pixmap = gtk_widget_get_snapshot(widget, nullptr);
        if (pixmap == nullptr)
            return nullptr;
        int width;
        int height;
        gdk_drawable_get_size(pixmap, &width, &height);
        GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, pixmap, nullptr, 0, 0, 0, 0, width, height);
        g_object_unref(pixmap);
        return shot;
    }

    static unsigned pixel(GdkPixbuf* shot, double x, double y)
    {
        const guchar* p = gdk_pixbuf_get_pixels(shot) + static_cast<int>(std::floor(y)) * gdk_pixbuf_get_rowstride(shot) +
                          static_cast<int>(std::floor(x)) * gdk_pixbuf_get_n_channels(shot);
        return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
    }

    TempDir dir;
};

TEST_F(SatellitesPage, ShowsTheSkyWhereEachSatelliteIsOnlyWhileShown)
{
    build();
    GuiState& gui = gui_state();
    GtkNotebook* notebook = GTK_NOTEBOOK(gui.notebook);
    ASSERT_EQ(gtk_notebook_get_n_pages(notebook), 6);
    GtkWidget* tab = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, satellites_tab));
    ASSERT_TRUE(MYGTK_IS_PIXTEX(tab));
    EXPECT_STREQ(gtk_widget_get_name(tab), "Satellites");

    // Another page shown: the sky is not read.
    receive_fixture_sky();
    gtk_widget_show(gui.main_window);
    settle();
    heartbeat_refresh_now();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(satellites_page_summary())), "No satellites in view");

    gtk_notebook_set_current_page(notebook, satellites_tab);
    settle();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(satellites_page_summary())),
                 "In view 23 (GPS 8, GLONASS 6, Galileo 5, BeiDou 3, SBAS 1) · used 13 · best signal 47 dB-Hz");

    // Where the drawing puts each satellite, on the screen: a used one
    // filled with its system's colour, one only in view hollow.
    GtkWidget* area = satellites_page_area();
    GdkPixbuf* shot = snapshot(area);
    ASSERT_NE(shot, nullptr);
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, area->allocation.width,
                                                          area->allocation.height);
    cairo_t* cr = cairo_create(scratch);
    const SkyPlot plot = sky_plot_draw(cr, area->allocation.width, area->allocation.height,
                                       sky_shared_satellites(steady_ms()), area->style->font_desc);
    cairo_destroy(cr);
    cairo_surface_destroy(scratch);
    EXPECT_EQ(plot.marks.size(), 23u);
    EXPECT_EQ(plot.bars, 20);  // three without a signal
    int checked = 0;
    for (const SkyMark& m : plot.marks) {
        // The mark is where its azimuth and elevation put it.
        const double from_centre = plot.radius * (90 - m.satellite.elevation) / 90;
        EXPECT_NEAR(m.x, plot.centre_x + from_centre * std::sin(m.satellite.azimuth * G_PI / 180), 0.01);
        EXPECT_NEAR(m.y, plot.centre_y - from_centre * std::cos(m.satellite.azimuth * G_PI / 180), 0.01);
        const unsigned colour = sky_system_colour(m.satellite.system);
        // Its ring (two pixels wide, smoothed at the edges) has pixels of exactly the colour.
        int ring = 0;
        for (int a = 0; a < 32; ++a)
            ring += pixel(shot, m.x + plot.mark_radius * std::cos(a * G_PI / 16),
                          m.y + plot.mark_radius * std::sin(a * G_PI / 16)) == colour;
        const unsigned middle = pixel(shot, m.x, m.y);
        if (m.satellite.prn == 2 && m.satellite.system == SkySystem::gps) {
            // GPS 2 at 45°, azimuth 90: due east, half way out.
            EXPECT_NEAR(m.x, plot.centre_x + plot.radius / 2, 0.5);
            EXPECT_NEAR(m.y, plot.centre_y, 0.5);
        }
        if (m.satellite.used) {
            EXPECT_EQ(middle, colour) << m.satellite.prn;
        } else {
            EXPECT_EQ(middle, sky_background_colour) << m.satellite.prn;
            EXPECT_GT(ring, 4) << m.satellite.prn;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 23);
    g_object_unref(shot);

    // Stale after 5 s without a GSV: gone from the page at its next refresh.
    sky_shared_clear();
    sky_shared_take(nmea_line("GPGSV,1,1,01,02,45,090,44").c_str(), steady_ms());
    heartbeat_refresh_now();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(satellites_page_summary())),
                 "In view 1 (GPS 1) · used 0 · best signal 44 dB-Hz");
}

// The six tabs within the width the pages themselves ask for, in both
// languages: the tabs never widen the window.
TEST_F(SatellitesPage, TabsFitTheDefaultWidthInBothLanguages)
{
    for (const char* language : {"C", "ru_RU.UTF-8"}) {
        ScopedLocale locale(language);
        ASSERT_TRUE(locale.ok()) << language << " is not installed (tools/test generates it)";
        bindtextdomain("corvanta", CORVANTA_BINARY_DIR "/share/locale");
        bind_textdomain_codeset("corvanta", "UTF-8");
        textdomain("corvanta");
        GuiState& gui = gui_state();
        if (gui.main_window == nullptr) {
            gui.app_tooltips = gtk_tooltips_new();
            gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        }
        build();
        GtkNotebook* notebook = GTK_NOTEBOOK(gui.notebook);
        int widest_page = 0;
        for (int i = 0; i < gtk_notebook_get_n_pages(notebook); ++i) {
            GtkRequisition r;
            gtk_widget_size_request(gtk_notebook_get_nth_page(notebook, i), &r);
            widest_page = std::max(widest_page, r.width);
        }
        // The notebook asks for no more than its widest page and its frame.
        GtkRequisition whole;
        gtk_widget_size_request(gui.notebook, &whole);
        EXPECT_LE(whole.width, widest_page + 2 * gui.notebook->style->xthickness) << language;
        if (std::string(language) != "C") {
            GtkWidget* tab = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, satellites_tab));
            EXPECT_STREQ(gtk_widget_get_name(tab), "Спутники");
            receive_fixture_sky();
            gtk_widget_show(gui.main_window);
            gtk_notebook_set_current_page(notebook, satellites_tab);
            settle();
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(satellites_page_summary())),
                         "Видно 23 (GPS 8, ГЛОНАСС 6, Galileo 5, BeiDou 3, SBAS 1) · используется 13 · лучший сигнал "
                         "47 дБГц");
        }
        gtk_widget_destroy(gui.main_window);
        gui = GuiState{};
    }
    gui_state().main_window = nullptr;
}

// docs/screenshots/satellites-en.png: the real window on the Satellites
// page with the fixture sky. Made by tools/history_screenshot, which names
// the file in CORVANTA_SATELLITES_SCREENSHOT; skipped otherwise.
TEST_F(SatellitesPage, Screenshot)
{
    const char* out = std::getenv("CORVANTA_SATELLITES_SCREENSHOT");
    if (out == nullptr)
        GTEST_SKIP() << "CORVANTA_SATELLITES_SCREENSHOT names no file";
    build();
    GuiState& gui = gui_state();
    gtk_window_set_title(GTK_WINDOW(gui.main_window), "Corvanta 1.0");
    receive_fixture_sky();
    gtk_widget_show(gui.main_window);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(gui.notebook), satellites_tab);
    settle();
    GdkPixbuf* shot = snapshot(gui.main_window);
    ASSERT_NE(shot, nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot, out, "png", &error, nullptr)) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_object_unref(shot);
}

}  // namespace
