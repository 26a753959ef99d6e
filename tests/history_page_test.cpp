// The History page as a user sees it: the plot drawn from a log in a
// settings folder of the test's own, its axes and marks, the empty states,
// the unit, re-reading when shown, and the export.
#include "core/history_log.h"
#include "core/settings.h"
#include "pages/history_page.h"
#include "pages/pixtex.h"
#include "test_support.h"
#include "ui/gui_state.h"
#include "ui/main_window.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr std::int64_t minute_ms = 60000;
// 2026-12-13T10:55:30Z: ticks of the hour and the day lie well inside the plot.
constexpr std::int64_t fixed_now = 1797159330000;

HistoryRecord offset_at(std::int64_t ms, double value)
{
    return HistoryRecord{ms, HistoryKind::offset, HistorySource::nmea, value, 0.0};
}

HistoryRecord correction_at(std::int64_t ms, double value, double step)
{
    return HistoryRecord{ms, HistoryKind::correction, HistorySource::pps, value, step};
}

// Offsets once a minute from 40 to 1 minute before now (5 to 9 ms), and two
// corrections, 30.5 and 10.5 minutes before now.
std::vector<HistoryRecord> fixture(std::int64_t now)
{
    std::vector<HistoryRecord> records;
    for (int i = 40; i >= 1; --i) {
        records.push_back(offset_at(now - i * minute_ms, 5.0 + i % 5));
        if (i == 31)
            records.push_back(correction_at(now - 30 * minute_ms - minute_ms / 2, -100.041, 100.041));
        if (i == 11)
            records.push_back(correction_at(now - 10 * minute_ms - minute_ms / 2, 40.0, -40.0));
    }
    return records;
}

std::string csv_of(const std::vector<HistoryRecord>& records)
{
    std::string text = std::string(history_log_header) + "\n";
    for (const HistoryRecord& r : records)
        text += history_log_format(r) + "\n";
    return text;
}

// A drawing on an image surface, with its pixels.
class Image {
public:
    Image(int width, int height)
        : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), width_(width), height_(height)
    {
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { cairo_surface_destroy(surface_); }

    HistoryPlot draw(const std::vector<HistoryRecord>& records, HistoryRange range, std::int64_t now,
                     bool log_empty = false)
    {
        cairo_t* cr = cairo_create(surface_);
        HistoryPlot plot = history_plot_draw(cr, width_, height_, records, range, now, log_empty, nullptr);
        cairo_destroy(cr);
        cairo_surface_flush(surface_);
        return plot;
    }
    unsigned pixel(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(surface_);
        const int stride = cairo_image_surface_get_stride(surface_);
        return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xffffffu;
    }
    unsigned pixel(double x, double y) const
    {
        return pixel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    }
    // Pixels of colour in the rectangle x0 <= x < x1, y0 <= y < y1.
    int count(unsigned colour, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height_, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width_, x1); ++x)
                n += pixel(x, y) == colour ? 1 : 0;
        return n;
    }
    int count(unsigned colour) const { return count(colour, 0, 0, width_, height_); }
    int count_not(unsigned colour, int x0, int y0, int x1, int y1) const
    {
        return (std::min(width_, x1) - std::max(0, x0)) * (std::min(height_, y1) - std::max(0, y0)) -
               count(colour, x0, y0, x1, y1);
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    cairo_surface_t* surface_;
    int width_;
    int height_;
};

// Where a record belongs as a reader takes the plot: time from the frame's
// left edge to its right, values from its bottom (the lowest label) to its
// top (the highest). The drawing keeps its points a few pixels inside the
// frame, so a point may sit up to frame_margin from there; an axis turned
// over would put it a hundred pixels away.
double frame_x(const HistoryPlot& plot, std::int64_t unix_ms)
{
    return plot.left + static_cast<double>(unix_ms - plot.start_ms) / static_cast<double>(plot.end_ms - plot.start_ms) *
                           plot.width;
}

double frame_y(const HistoryPlot& plot, double value_ms)
{
    return plot.top + (plot.y_max_ms - value_ms) / (plot.y_max_ms - plot.y_min_ms) * plot.height;
}

constexpr double frame_margin = 6;

// The rows of the colour in column x between y0 and y1: first, last, and
// their middle; nothing when there are none.
struct Rows {
    int first = -1, last = -1;
    bool found() const { return first >= 0; }
    double middle() const { return (first + last) / 2.0; }
};

Rows rows_of(const Image& image, unsigned colour, double x, double y0, double y1)
{
    Rows rows;
    const int column = static_cast<int>(std::floor(x));
    const int end = std::min(image.height(), static_cast<int>(std::ceil(y1)));
    for (int y = std::max(0, static_cast<int>(std::floor(y0))); y < end; ++y)
        if (image.pixel(column, y) == colour) {
            rows.first = rows.found() ? rows.first : y;
            rows.last = y;
        }
    return rows;
}

// The offset's point, looked for where the frame puts it.
Rows offset_point(const Image& image, const HistoryPlot& plot, const HistoryRecord& r)
{
    const double y = frame_y(plot, r.offset_ms);
    return rows_of(image, history_offset_colour, frame_x(plot, r.unix_ms), y - frame_margin - 3, y + frame_margin + 3);
}

// The labels a user expects under the time axis: local time at every step
// (in minutes) that falls in the range.
std::vector<std::string> expected_ticks(std::int64_t start_ms, std::int64_t end_ms, int step_minutes,
                                        const char* format)
{
    std::vector<std::string> labels;
    for (std::int64_t m = (start_ms + minute_ms - 1) / minute_ms; m * minute_ms <= end_ms; ++m) {
        const std::time_t t = static_cast<std::time_t>(m * 60);
        std::tm local{};
        localtime_r(&t, &local);
        if ((local.tm_hour * 60 + local.tm_min) % step_minutes != 0)
            continue;
        char text[32];
        std::strftime(text, sizeof text, format, &local);
        labels.emplace_back(text);
    }
    return labels;
}

class HistoryPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        settings_set_file_name(dir.file("corvanta.ini"));
        GuiState& gui = gui_state();
        gui = GuiState{};
        gui.app_tooltips = gtk_tooltips_new();
        gui.main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    }
    void TearDown() override
    {
        GuiState& gui = gui_state();
        if (gui.history_timer != 0)
            g_source_remove(gui.history_timer);
        gtk_widget_destroy(gui.main_window);
        gui = GuiState{};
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

    TempDir dir;
    std::string log = dir.file("corvanta-history.csv");
};

TEST_F(HistoryPage, PlotShowsTheOffsetsWhereTheLogHasThem)
{
    Image image(600, 300);
    const std::vector<HistoryRecord> records = fixture(fixed_now);
    const HistoryPlot plot = image.draw(records, HistoryRange::hour, fixed_now);
    ASSERT_FALSE(plot.empty);
    EXPECT_EQ(plot.offsets_drawn, 40);
    EXPECT_EQ(plot.corrections_drawn, 2);

    // Every offset is a point of the plot colour where the frame puts it, the
    // larger above the smaller.
    const HistoryRecord* previous = nullptr;
    double previous_y = 0;
    for (const HistoryRecord& r : records) {
        if (r.kind != HistoryKind::offset)
            continue;
        const Rows point = offset_point(image, plot, r);
        ASSERT_TRUE(point.found()) << history_log_format(r);
        EXPECT_NEAR(point.middle(), frame_y(plot, r.offset_ms), frame_margin) << history_log_format(r);
        if (previous != nullptr && previous->offset_ms != r.offset_ms)
            EXPECT_EQ(point.middle() < previous_y, r.offset_ms > previous->offset_ms) << history_log_format(r);
        previous = &r;
        previous_y = point.middle();
    }
    // Nothing of it in the first 20 minutes of the hour, which the log lacks.
    const int empty_end = static_cast<int>(frame_x(plot, fixed_now - 41 * minute_ms)) - 3;
    const int plot_top = static_cast<int>(plot.top);
    const int plot_bottom = static_cast<int>(plot.top + plot.height);
    EXPECT_GT(empty_end - static_cast<int>(plot.left), 100);
    EXPECT_EQ(image.count(history_offset_colour, static_cast<int>(plot.left), 0, empty_end, image.height()), 0);
    EXPECT_EQ(image.count(history_correction_colour, static_cast<int>(plot.left), 0, empty_end, image.height()), 0);
    // Nor right of the last offset.
    const int after_last = static_cast<int>(frame_x(plot, fixed_now - minute_ms)) + 4;
    EXPECT_EQ(image.count(history_offset_colour, after_last, plot_top, image.width(), plot_bottom), 0);
}

TEST_F(HistoryPage, CorrectionsAreMarkedWithTheirStep)
{
    Image image(600, 300);
    const HistoryPlot plot = image.draw(fixture(fixed_now), HistoryRange::hour, fixed_now);
    for (const HistoryRecord& r : fixture(fixed_now)) {
        if (r.kind != HistoryKind::correction)
            continue;
        const double x = std::round(frame_x(plot, r.unix_ms));
        // The triangle above the plot.
        EXPECT_EQ(image.pixel(x, plot.marker_y), history_correction_colour) << history_log_format(r);
        EXPECT_LT(plot.marker_y, plot.top);
        // The step: a line from the offset before to the offset after, a dot
        // at one end and a bar at the other.
        const double before = frame_y(plot, r.offset_ms);
        const double after = frame_y(plot, r.offset_ms + r.step_ms);
        EXPECT_GT(std::fabs(after - before), 10.0);
        const Rows step = rows_of(image, history_correction_colour, x, plot.top, plot.top + plot.height);
        ASSERT_TRUE(step.found()) << history_log_format(r);
        constexpr double ends = frame_margin + 3;  // the dot's radius
        EXPECT_NEAR(step.first, std::min(before, after), ends) << history_log_format(r);
        EXPECT_NEAR(step.last, std::max(before, after), ends) << history_log_format(r);
    }
    // No triangle where there is no correction.
    const double quiet = std::round(frame_x(plot, fixed_now - 20 * minute_ms));
    EXPECT_NE(image.pixel(quiet, plot.marker_y), history_correction_colour);
}

// A step another time service took back: a hollow triangle of its own,
// never counted as a correction.
TEST_F(HistoryPage, StepsTakenBackAreMarkedHollow)
{
    Image image(600, 300);
    std::vector<HistoryRecord> records = fixture(fixed_now);
    const std::int64_t undone_at = fixed_now - 20 * minute_ms - minute_ms / 2;
    records.push_back(HistoryRecord{undone_at, HistoryKind::undone, HistorySource::pps, 98.0, 100.0});
    const HistoryPlot plot = image.draw(records, HistoryRange::hour, fixed_now);
    EXPECT_EQ(plot.corrections_drawn, 2);
    EXPECT_EQ(plot.undone_drawn, 1);
    const int x = static_cast<int>(std::round(frame_x(plot, undone_at)));
    const int top = static_cast<int>(plot.top);
    EXPECT_NE(image.pixel(static_cast<double>(x), plot.marker_y), history_correction_colour) << "hollow inside";
    EXPECT_GT(image.count(history_correction_colour, x - 6, top - 12, x + 7, top), 0) << "its outline";
    // A correction's triangle is filled.
    const double correction = std::round(frame_x(plot, fixed_now - 10 * minute_ms - minute_ms / 2));
    EXPECT_EQ(image.pixel(correction, plot.marker_y), history_correction_colour);
}

TEST_F(HistoryPage, AxesInMillisecondsWithLocalTimeLabels)
{
    Image image(600, 300);
    const HistoryPlot plot = image.draw(fixture(fixed_now), HistoryRange::hour, fixed_now);
    EXPECT_FALSE(plot.seconds);
    EXPECT_EQ(plot.unit, "ms");
    EXPECT_EQ(plot.caption, "Offset (ms)");
    // -100.041 to 40 ms in steps of 50.
    EXPECT_EQ(plot.y_labels, (std::vector<std::string>{"-150", "-100", "-50", "0", "50"}));
    EXPECT_DOUBLE_EQ(plot.y_min_ms, -150.0);
    EXPECT_DOUBLE_EQ(plot.y_max_ms, 50.0);
    const std::vector<std::string> hour_ticks =
        expected_ticks(fixed_now - 60 * minute_ms, fixed_now, 10, "%H:%M");
    EXPECT_EQ(hour_ticks.size(), 6u);
    EXPECT_EQ(plot.x_labels, hour_ticks);
    // The labels are ink on the page: left of the plot and under it.
    EXPECT_GT(image.count_not(0xffffff, 0, static_cast<int>(plot.top), static_cast<int>(plot.left) - 4,
                              static_cast<int>(plot.top + plot.height)),
              20);
    EXPECT_GT(image.count_not(0xffffff, static_cast<int>(plot.left), static_cast<int>(plot.top + plot.height) + 2,
                              image.width(), image.height()),
              50);

    const HistoryPlot day = image.draw(fixture(fixed_now), HistoryRange::day, fixed_now);
    EXPECT_EQ(day.x_labels, expected_ticks(fixed_now - 24 * 60 * minute_ms, fixed_now, 180, "%H:%M"));
    EXPECT_EQ(day.x_labels.size(), 8u);
    const HistoryPlot week = image.draw(fixture(fixed_now), HistoryRange::week, fixed_now);
    EXPECT_EQ(week.x_labels, expected_ticks(fixed_now - 7 * 24 * 60 * minute_ms, fixed_now, 1440, "%a %d"));
    EXPECT_EQ(week.x_labels.size(), 7u);
    EXPECT_EQ(week.offsets_drawn, 40);
}

TEST_F(HistoryPage, SecondsFromOneSecondOn)
{
    EXPECT_FALSE(history_unit_is_seconds(0.0));
    EXPECT_FALSE(history_unit_is_seconds(999.999));
    EXPECT_TRUE(history_unit_is_seconds(1000.0));
    EXPECT_TRUE(history_unit_is_seconds(90000.0));

    Image image(600, 300);
    std::vector<HistoryRecord> records = {offset_at(fixed_now - 30 * minute_ms, 999.0)};
    EXPECT_EQ(image.draw(records, HistoryRange::hour, fixed_now).unit, "ms");
    records.push_back(correction_at(fixed_now - 20 * minute_ms, 2500.0, -2500.0));
    const HistoryPlot plot = image.draw(records, HistoryRange::hour, fixed_now);
    EXPECT_TRUE(plot.seconds);
    EXPECT_EQ(plot.unit, "s");
    EXPECT_EQ(plot.caption, "Offset (s)");
    EXPECT_EQ(plot.y_labels, (std::vector<std::string>{"0", "1", "2", "3"}));
    const Rows point = offset_point(image, plot, records.front());
    ASSERT_TRUE(point.found());
    EXPECT_NEAR(point.middle(), frame_y(plot, 999.0), frame_margin);
    // A correction back by 1.5 s: negative seconds with decimals.
    const HistoryPlot back =
        image.draw({correction_at(fixed_now - 20 * minute_ms, -1500.0, 1500.0)}, HistoryRange::hour, fixed_now);
    EXPECT_EQ(back.unit, "s");
    EXPECT_EQ(back.y_labels, (std::vector<std::string>{"-1.5", "-1.0", "-0.5", "0.0"}));
}

TEST_F(HistoryPage, EmptyLogShowsTheEmptyText)
{
    Image image(600, 300);
    const HistoryPlot plot = image.draw({}, HistoryRange::hour, fixed_now, true);
    EXPECT_TRUE(plot.empty);
    EXPECT_EQ(plot.empty_text, "No corrections or offsets recorded yet");
    EXPECT_EQ(image.count(history_offset_colour), 0);
    EXPECT_EQ(image.count(history_correction_colour), 0);
    // The text is in the middle.
    EXPECT_GT(image.count_not(0xffffff, 100, 130, 500, 170), 50);
    EXPECT_EQ(image.count_not(0xffffff, 0, 0, 600, 100), 0);

    // Records, but none in the range.
    const std::vector<HistoryRecord> old = {offset_at(fixed_now - 120 * minute_ms, 3.0)};
    const HistoryPlot hour = image.draw(old, HistoryRange::hour, fixed_now);
    EXPECT_TRUE(hour.empty);
    EXPECT_EQ(hour.empty_text, "No corrections or offsets in the last hour");
    EXPECT_FALSE(image.draw(old, HistoryRange::day, fixed_now).empty);
}

TEST_F(HistoryPage, FifthTabReadsTheLogWhenShownAndDrawsIt)
{
    const std::int64_t now = g_get_real_time() / 1000;
    write_file(log, csv_of(fixture(now)));
    main_window_contents_new();
    GuiState& gui = gui_state();
    GtkNotebook* notebook = GTK_NOTEBOOK(gui.notebook);
    ASSERT_EQ(gtk_notebook_get_n_pages(notebook), 6);
    GtkWidget* page = gtk_notebook_get_nth_page(notebook, 4);
    GtkWidget* tab = gtk_notebook_get_tab_label(notebook, page);
    ASSERT_TRUE(MYGTK_IS_PIXTEX(tab));
    EXPECT_STREQ(gtk_widget_get_name(tab), "History");
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(gui.history_range_radios[0])));

    // Not read while another page is shown.
    gtk_widget_show(gui.main_window);
    settle();
    EXPECT_TRUE(gui.history_records.empty());
    EXPECT_EQ(gui.history_timer, 0u);

    gtk_notebook_set_current_page(notebook, 4);
    settle();
    EXPECT_EQ(gui.history_records.size(), 42u);
    EXPECT_FALSE(gui.history_log_empty);
    EXPECT_NE(gui.history_timer, 0u);

    // What the window shows: the offsets' colour and the correction marks.
    GdkPixmap* pixmap = gtk_widget_get_snapshot(gui.history_area, nullptr);
    ASSERT_NE(pixmap, nullptr);
    int width;
    int height;
    gdk_drawable_get_size(pixmap, &width, &height);
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, pixmap, nullptr, 0, 0, 0, 0, width, height);
    g_object_unref(pixmap);
    ASSERT_NE(shot, nullptr);
    auto count = [&](unsigned colour) {
        int n = 0;
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const int channels = gdk_pixbuf_get_n_channels(shot);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const guchar* p = pixels + y * stride + x * channels;
                n += ((unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2]) == colour ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(count(history_offset_colour), 40 * 9);
    EXPECT_GT(count(history_correction_colour), 2 * 20);
    g_object_unref(shot);

    // A record written meanwhile shows when the page is shown again.
    history_log_append(offset_at(now, 6.0));
    gtk_notebook_set_current_page(notebook, 0);
    settle();
    EXPECT_EQ(gui.history_timer, 0u);
    EXPECT_EQ(gui.history_records.size(), 42u);
    gtk_notebook_set_current_page(notebook, 4);
    settle();
    EXPECT_EQ(gui.history_records.size(), 43u);

    // And when the range changes.
    history_log_append(offset_at(now + 1, 6.0));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(gui.history_range_radios[2]), TRUE);
    EXPECT_EQ(gui.history_range, static_cast<int>(HistoryRange::week));
    EXPECT_EQ(gui.history_records.size(), 44u);
}

// Answers the first dialog of type that appears while the test waits in a
// dialog's own loop: act on it, then the response.
struct DialogAnswer {
    GType type;
    std::function<void(GtkWidget*)> act;
    int response;
    bool seen = false;
    bool gone = false;
    int tries = 0;
    guint source = 0;

    ~DialogAnswer()
    {
        if (source != 0)
            g_source_remove(source);
    }
};

void dialog_gone(GtkWidget*, gpointer data)
{
    static_cast<DialogAnswer*>(data)->gone = true;
}

gboolean answer_step(gpointer data)
{
    auto* answer = static_cast<DialogAnswer*>(data);
    if (answer->gone)
        return FALSE;
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* w = windows; w != nullptr; w = w->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(w->data, answer->type) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (found == nullptr)
        return !answer->seen && ++answer->tries < 500;
    if (!answer->seen) {
        g_signal_connect(found, "destroy", G_CALLBACK(dialog_gone), answer);
        if (answer->act)
            answer->act(found);
        answer->seen = true;
    }
    // A file chooser may hold the response back until it has looked at the
    // file; asked again until the dialog is gone, never for ever.
    if (++answer->tries >= 500) {
        ADD_FAILURE() << "the dialog did not close";
        gtk_widget_destroy(found);
        return FALSE;
    }
    gtk_dialog_response(GTK_DIALOG(found), answer->response);
    return TRUE;
}

gboolean answer_dialog(gpointer data)
{
    const gboolean again = answer_step(data);
    if (!again)
        static_cast<DialogAnswer*>(data)->source = 0;
    return again;
}

// Starts answering; the answer stops when it goes out of scope.
void answer_next(DialogAnswer& answer)
{
    answer.source = g_timeout_add(20, answer_dialog, &answer);
}

TEST_F(HistoryPage, ExportWritesTheWholeHistoryUnderOneHeader)
{
    const std::string header = std::string(history_log_header) + "\n";
    const std::int64_t now = g_get_real_time() / 1000;
    const HistoryRecord oldest = offset_at(now - 3 * 24 * 60 * minute_ms, 1.0);
    const HistoryRecord older = correction_at(now - 2 * 24 * 60 * minute_ms, -90000.0, 90000.0);
    write_file(log + ".2", header + history_log_format(oldest) + "\n");
    write_file(log + ".1", header + history_log_format(older) + "\r\n");
    write_file(log, csv_of(fixture(now)));
    main_window_contents_new();
    const std::string expected = header + history_log_format(oldest) + "\n" + history_log_format(older) + "\n" +
                                 csv_of(fixture(now)).substr(header.size());

    const std::string direct = dir.file("direct.csv");
    EXPECT_TRUE(history_export_to(direct));
    EXPECT_EQ(read_file(direct), expected);

    // Through the button and the file chooser.
    const std::string chosen = dir.file("chosen.csv");
    DialogAnswer save{GTK_TYPE_FILE_CHOOSER_DIALOG,
                      [&](GtkWidget* dialog) {
                          GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                          EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
                          EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
                          gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
                          gtk_file_chooser_set_current_name(chooser, "chosen.csv");
                      },
                      GTK_RESPONSE_ACCEPT};
    answer_next(save);
    gtk_button_clicked(GTK_BUTTON(gui_state().history_export_button));
    EXPECT_TRUE(save.seen);
    EXPECT_EQ(read_file(chosen), expected);

    // Cancelled: nothing written.
    DialogAnswer cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, nullptr, GTK_RESPONSE_CANCEL};
    answer_next(cancel);
    gtk_button_clicked(GTK_BUTTON(gui_state().history_export_button));
    EXPECT_TRUE(cancel.seen);

    // A folder that does not exist: an error box naming the file.
    std::string message;
    DialogAnswer error{GTK_TYPE_MESSAGE_DIALOG,
                       [&](GtkWidget* dialog) {
                           gchar* text = nullptr;
                           g_object_get(dialog, "text", &text, nullptr);
                           message = text != nullptr ? text : "";
                           g_free(text);
                       },
                       GTK_RESPONSE_CLOSE};
    answer_next(error);
    EXPECT_FALSE(history_export_to(dir.file("missing/out.csv")));
    EXPECT_TRUE(error.seen);
    EXPECT_NE(message.find("Could not export the history to"), std::string::npos) << message;
    EXPECT_NE(message.find("missing/out.csv"), std::string::npos) << message;
}

}  // namespace

namespace {

// docs/screenshots/history-en.png: the real window on the History page with
// an hour of offsets and two corrections. Made by tools/history_screenshot,
// which names the file in CORVANTA_HISTORY_SCREENSHOT; skipped otherwise.
TEST_F(HistoryPage, Screenshot)
{
    const char* out = std::getenv("CORVANTA_HISTORY_SCREENSHOT");
    if (out == nullptr)
        GTEST_SKIP() << "CORVANTA_HISTORY_SCREENSHOT names no file";
    write_file(dir.file("corvanta.ini"), read_file(CORVANTA_SOURCE_DIR "/resources/corvanta.ini"));
    // NMEA offsets drifting by about 0.8 ms a minute, a correction from NMEA,
    // the drift again, then a correction at the 1PPS pulse and PPS offsets
    // near zero.
    const std::int64_t now = g_get_real_time() / 1000;
    std::vector<HistoryRecord> records;
    unsigned noise = 12345;
    auto jitter = [&](double size) {
        noise = noise * 1103515245u + 12345u;
        return ((noise >> 16) % 1000 / 999.0 - 0.5) * size;
    };
    double drift = 18.0;
    for (int m = 62; m >= 1; --m) {
        const std::int64_t t = now - m * minute_ms;
        if (m == 47) {
            records.push_back(HistoryRecord{t - 20000, HistoryKind::correction, HistorySource::nmea, drift, -drift});
            drift = 0.6;
        }
        if (m == 21) {
            records.push_back(HistoryRecord{t - 20000, HistoryKind::correction, HistorySource::pps, drift, -drift});
            drift = 0.0;
        }
        const bool pps = m < 21;
        records.push_back(HistoryRecord{t, HistoryKind::offset, pps ? HistorySource::pps : HistorySource::nmea,
                                        drift + jitter(pps ? 0.3 : 2.5), 0.0});
        drift += pps ? 0.0 : 0.8;
    }
    write_file(log, csv_of(records));

    char* cwd = g_get_current_dir();
    ASSERT_EQ(chdir(CORVANTA_BINARY_DIR "/app"), 0);  // the pictures
    main_window_contents_new();
    ASSERT_EQ(chdir(cwd), 0);
    g_free(cwd);
    GuiState& gui = gui_state();
    gtk_window_set_title(GTK_WINDOW(gui.main_window), "Corvanta 1.0");
    gtk_widget_show(gui.main_window);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(gui.notebook), 4);
    settle();
    ASSERT_EQ(gui.history_records.size(), records.size());
    GdkPixmap* pixmap = gtk_widget_get_snapshot(gui.main_window, nullptr);
    ASSERT_NE(pixmap, nullptr);
    int width;
    int height;
    gdk_drawable_get_size(pixmap, &width, &height);
    GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, pixmap, nullptr, 0, 0, 0, 0, width, height);
    g_object_unref(pixmap);
    ASSERT_NE(shot, nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(shot, out, "png", &error, nullptr)) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_object_unref(shot);
}

}  // namespace
