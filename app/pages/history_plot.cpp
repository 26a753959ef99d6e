// history_plot: the history log drawn with cairo: the offsets' line, the
// corrections' marks with their steps (hollow where something else took
// one back), the axes with their ticks and units.
#include "pages/history_page.h"

#include "core/printed.h"
#include "pages/text_pen.h"

#include <libintl.h>

#include <algorithm>
#include <cmath>

namespace {

// Offsets are expected once a minute, so the 5-minute gap below allows a few to be missing before
// the line is broken.
constexpr std::int64_t minute_ms = 60000;
constexpr std::int64_t hour_ms = 60 * minute_ms;
constexpr std::int64_t day_ms = 24 * hour_ms;
// Offsets come once a minute; a longer gap (the program was not running)
// breaks the line.
constexpr std::int64_t connect_gap_ms = 5 * minute_ms;

constexpr unsigned background_colour = 0xffffff;
constexpr unsigned frame_colour = 0xb8b8b8;
constexpr unsigned grid_colour = 0xe6e6e6;
constexpr unsigned zero_colour = 0x9a9a9a;
constexpr unsigned text_colour = 0x3c3c3c;
constexpr unsigned empty_text_colour = 0x707070;

// format must take the precision first and then a double ("%.*f" or "%+.*f"). The text is cut to
// 63 characters.
std::string printf_text(const char* format, double value, int decimals)
{
    char text[64];
    g_snprintf(text, sizeof text, format, decimals, value);
    return text;
}

// The first tick at or after start on the local clock, and the next ones.
GDateTime* first_tick(HistoryRange range, std::int64_t start_ms)
{
    // Seconds are truncated, so the first tick is placed from the whole second at or before
    // start_ms.
    GDateTime* start = g_date_time_new_from_unix_local(start_ms / 1000);
    if (start == nullptr)
        return nullptr;
    int year;
    int month;
    int day;
    g_date_time_get_ymd(start, &year, &month, &day);
    const int hour = g_date_time_get_hour(start);
    const int minute = g_date_time_get_minute(start);
    GDateTime* tick = nullptr;
    // Each range rounds down to its tick grid on the local clock: 14:37 becomes 14:30 for hour,
    // 14:00 becomes 12:00 for day, and any time becomes 00:00 for week. The result can lie before
    // start_ms; the caller skips such ticks.
    switch (range) {
    case HistoryRange::hour:
        tick = g_date_time_new_local(year, month, day, hour, minute - minute % 10, 0);
        break;
    case HistoryRange::day:
        tick = g_date_time_new_local(year, month, day, hour - hour % 3, 0, 0);
        break;
    case HistoryRange::week:
        tick = g_date_time_new_local(year, month, day, 0, 0, 0);
        break;
    }
    g_date_time_unref(start);
    return tick;
}

GDateTime* next_tick(HistoryRange range, GDateTime* tick)
{
    switch (range) {
    case HistoryRange::hour:
        return g_date_time_add_minutes(tick, 10);
    case HistoryRange::day:
        return g_date_time_add_hours(tick, 3);
    case HistoryRange::week:
        break;
    }
    // Week is the fall-through, so any range other than hour or day steps by one day.
    return g_date_time_add_days(tick, 1);
}

std::string tick_label(HistoryRange range, GDateTime* tick)
{
    // TRANSLATORS: a day on the History page's week axis (GDateTime format: weekday, day of month).
    const char* format = range == HistoryRange::week ? gettext("%a %d") : "%H:%M";
    gchar* text = g_date_time_format(tick, format);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

const char* empty_text(HistoryRange range, bool log_empty)
{
    if (log_empty)
        return gettext("No corrections or offsets recorded yet");
    switch (range) {
    case HistoryRange::hour:
        return gettext("No corrections or offsets in the last hour");
    case HistoryRange::day:
        return gettext("No corrections or offsets in the last day");
    case HistoryRange::week:
        break;
    }
    return gettext("No corrections or offsets in the last week");
}

void draw_empty(cairo_t* cr, TextPen& pen, int width, int height, HistoryPlot& plot)
{
    int w;
    int h;
    pen.size(plot.empty_text, w, h);
    set_colour(cr, empty_text_colour);
    // The text is centred in the whole area and clamped at 0, so text wider than the area starts
    // at the left or top edge.
    pen.show(plot.empty_text, std::max(0.0, (width - w) / 2.0), std::max(0.0, (height - h) / 2.0));
}

// Filled for a correction; an outline for a step something else took back.
void draw_triangle(cairo_t* cr, double x, double tip_y, bool filled)
{
    // The triangle is 10 px wide and 8 px tall, with its point down at tip_y.
    cairo_move_to(cr, x - 5, tip_y - 8);
    cairo_line_to(cr, x + 5, tip_y - 8);
    cairo_line_to(cr, x, tip_y);
    cairo_close_path(cr);
    if (filled) {
        cairo_fill(cr);
        return;
    }
    cairo_set_line_width(cr, 2.0);
    cairo_stroke(cr);
}

}  // namespace

std::int64_t history_range_ms(HistoryRange range)
{
    switch (range) {
    case HistoryRange::hour:
        return hour_ms;
    case HistoryRange::day:
        return day_ms;
    case HistoryRange::week:
        break;
    }
    // Week is the fall-through, so an unlisted range gets 7 days.
    return 7 * day_ms;
}

bool history_unit_is_seconds(double largest_abs_ms)
{
    // Written as a negated less-than, so 1000 ms is shown in seconds, and a NaN also counts as
    // seconds.
    return !(largest_abs_ms < 1000.0);
}

double HistoryPlot::x_of(std::int64_t unix_ms) const
{
    const double span = static_cast<double>(end_ms - start_ms);
    // The time maps linearly onto the plot's width. With start 0, end 3,600,000, left 50 and width
    // 600, a time of 1,800,000 gives 350. A zero span puts everything at left.
    return left + (span > 0 ? static_cast<double>(unix_ms - start_ms) / span * width : 0.0);
}

double HistoryPlot::y_of(double value_ms) const
{
    // Points on the lowest and the highest tick stay whole inside the frame.
    constexpr double inset = 5.0;
    const double span = y_max_ms - y_min_ms;
    // With top 20, height 100, y_min -10 and y_max 20, a value of 20 gives 25 and -10 gives 115.
    // Both ends lie 5 px inside the area. A zero span puts values at the middle.
    return top + inset + (span > 0 ? (y_max_ms - value_ms) / span * (height - 2 * inset) : height / 2 - inset);
}

HistoryPlot history_plot_draw(cairo_t* cr, int width, int height, const std::vector<HistoryRecord>& records,
                              HistoryRange range, std::int64_t now_ms, bool log_empty,
                              const PangoFontDescription* font)
{
    HistoryPlot plot;
    plot.end_ms = now_ms;
    plot.start_ms = now_ms - history_range_ms(range);
    cairo_save(cr);
    set_colour(cr, background_colour);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    TextPen pen(cr, font, "Sans 9");

    // What is in range, and how far from zero it goes.
    std::vector<const HistoryRecord*> shown;
    // low and high start at 0, so the y range always contains zero.
    double low = 0.0;
    double high = 0.0;
    for (const HistoryRecord& r : records) {
        if (r.unix_ms < plot.start_ms || r.unix_ms > plot.end_ms)
            continue;
        shown.push_back(&r);
        low = std::min(low, r.offset_ms);
        high = std::max(high, r.offset_ms);
        // For corrections, the value after the step also widens the range, so the step's end stays
        // on the scale.
        if (r.kind == HistoryKind::correction) {
            low = std::min(low, r.offset_ms + r.step_ms);
            high = std::max(high, r.offset_ms + r.step_ms);
        }
    }
    // A stable sort keeps records with the same time in their log order.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const HistoryRecord* a, const HistoryRecord* b) { return a->unix_ms < b->unix_ms; });
    if (shown.empty()) {
        plot.empty_text = empty_text(range, log_empty);
        draw_empty(cr, pen, width, height, plot);
        cairo_restore(cr);
        return plot;
    }
    plot.empty = false;

    // The unit and the y ticks: about four steps of 1, 2 or 5 times a power of ten.
    plot.seconds = history_unit_is_seconds(std::max(-low, high));
    plot.unit = plot.seconds ? gettext("s") : gettext("ms");
    // scale turns ms into the shown unit. Tick arithmetic runs in that unit and is multiplied back
    // to ms for y_of.
    const double scale = plot.seconds ? 1000.0 : 1.0;
    double lo = low / scale;
    double hi = high / scale;
    // If every value is the same, the span is forced to 1 unit so that log10 below gets a positive
    // number.
    if (hi - lo < 1e-9)
        hi = lo + 1.0;
    const double raw = (hi - lo) / 4.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10.0 * magnitude;
    // This picks the smallest 1, 2 or 5 times magnitude that is at least a quarter of the span.
    // For low -3 and high 17 ms, raw is 5, magnitude is 1 and the step is 5.
    for (double factor : {1.0, 2.0, 5.0}) {
        if (factor * magnitude >= raw * (1 - 1e-9)) {
            step = factor * magnitude;
            break;
        }
    }
    // The ticks are widened out to whole steps, with 1e-6 slack so values on a multiple are not
    // pushed one step further. In the example, first is -1 and last is 4, so the axis runs from -5
    // to 20 ms.
    const long first = static_cast<long>(std::floor(lo / step + 1e-6));
    const long last = static_cast<long>(std::ceil(hi / step - 1e-6));
    plot.y_min_ms = static_cast<double>(first) * step * scale;
    plot.y_max_ms = static_cast<double>(last) * step * scale;
    // Steps under 1 get as many decimals as the step needs: a step of 0.05 gives 2, and 0.5 gives
    // 1.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    for (long i = first; i <= last; ++i)
        plot.y_labels.push_back(printf_text("%.*f", i == 0 ? 0.0 : static_cast<double>(i) * step, decimals));

    // Margins from the texts.
    int text_width = 0;
    int text_height = 0;
    pen.size("0", text_width, text_height);
    int label_width = 0;
    for (const std::string& label : plot.y_labels) {
        int w;
        int h;
        pen.size(label, w, h);
        label_width = std::max(label_width, w);
    }
    // The left margin fits the widest y label plus 10 px. The top margin leaves room for the
    // caption and the triangles, and the bottom margin leaves room for the x labels.
    plot.left = label_width + 10;
    plot.top = text_height + 14;
    plot.width = width - plot.left - 14;
    plot.height = height - plot.top - text_height - 8;
    plot.marker_y = plot.top - 6;
    // When the area is too small, the plot comes back not empty, with its y labels, but only the
    // background has been drawn.
    if (plot.width < 10 || plot.height < 10) {
        cairo_restore(cr);
        return plot;
    }
    cairo_set_line_width(cr, 1.0);

    // The y axis: grid lines, the zero line darker, labels and the caption.
    for (long i = first; i <= last; ++i) {
        // Rounding plus 0.5 puts each 1 px line on a pixel's centre, so it stays sharp.
        const double y = std::round(plot.y_of(static_cast<double>(i) * step * scale)) + 0.5;
        set_colour(cr, i == 0 ? zero_colour : grid_colour);
        cairo_move_to(cr, plot.left, y);
        cairo_line_to(cr, plot.left + plot.width, y);
        cairo_stroke(cr);
        const std::string& label = plot.y_labels[static_cast<std::size_t>(i - first)];
        int w;
        int h;
        pen.size(label, w, h);
        set_colour(cr, text_colour);
        pen.show(label, plot.left - 6 - w, y - h / 2.0);
    }
    // TRANSLATORS: the History page's y axis caption; %s is the unit, ms or s.
    gchar* caption = g_strdup_printf(gettext("Offset (%s)"), plot.unit.c_str());
    plot.caption = caption;
    g_free(caption);
    int caption_width;
    int caption_height;
    pen.size(plot.caption, caption_width, caption_height);
    set_colour(cr, text_colour);
    pen.show(plot.caption, 2, 2);

    // The x axis: local time ticks, labels where they fit.
    double labels_end = -1e9;
    GDateTime* tick = first_tick(range, plot.start_ms);
    // Ticks before start_ms are passed over. The loop stops at the first tick after end_ms, or
    // when GLib returns no tick.
    while (tick != nullptr) {
        const std::int64_t tick_ms = g_date_time_to_unix(tick) * 1000;
        if (tick_ms > plot.end_ms)
            break;
        if (tick_ms >= plot.start_ms) {
            const double x = std::round(plot.x_of(tick_ms)) + 0.5;
            set_colour(cr, grid_colour);
            cairo_move_to(cr, x, plot.top);
            cairo_line_to(cr, x, plot.top + plot.height);
            cairo_stroke(cr);
            const std::string label = tick_label(range, tick);
            int w;
            int h;
            pen.size(label, w, h);
            const double label_x = x - w / 2.0;
            // A label is drawn only if it starts at least 6 px after the previous drawn label and
            // fits wholly within the drawing. Crowded ticks keep their grid line but lose their
            // label.
            if (label_x > labels_end + 6 && label_x >= 0 && label_x + w <= width) {
                set_colour(cr, text_colour);
                pen.show(label, label_x, plot.top + plot.height + 4);
                plot.x_labels.push_back(label);
                labels_end = label_x + w;
            }
        }
        GDateTime* next = next_tick(range, tick);
        g_date_time_unref(tick);
        tick = next;
    }
    // Only a loop left by the break still holds a tick.
    if (tick != nullptr)
        g_date_time_unref(tick);
    set_colour(cr, frame_colour);
    cairo_rectangle(cr, plot.left + 0.5, plot.top + 0.5, plot.width - 1, plot.height - 1);
    cairo_stroke(cr);

    // The offsets: a line through those a minute or so apart, and a point each.
    cairo_save(cr);
    // The clip keeps lines and points from spilling into the margins. The matching restore comes
    // after the corrections.
    cairo_rectangle(cr, plot.left, plot.top, plot.width, plot.height);
    cairo_clip(cr);
    set_colour(cr, history_offset_colour);
    cairo_set_line_width(cr, 1.5);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    const HistoryRecord* previous = nullptr;
    for (const HistoryRecord* r : shown) {
        if (r->kind == HistoryKind::correction) {
            previous = nullptr;  // the step is drawn by the correction's mark
            continue;
        }
        const double x = plot.x_of(r->unix_ms);
        const double y = plot.y_of(r->offset_ms);
        // A correction clears previous, so the line never crosses a step. Points more than 5
        // minutes apart also start a new piece.
        if (previous != nullptr && r->unix_ms - previous->unix_ms <= connect_gap_ms)
            cairo_line_to(cr, x, y);
        else
            cairo_move_to(cr, x, y);
        previous = r;
    }
    cairo_stroke(cr);
    const double radius = range == HistoryRange::hour ? 2.5 : 1.5;
    for (const HistoryRecord* r : shown) {
        if (r->kind != HistoryKind::offset)
            continue;
        // Starting a new sub-path keeps each circle separate, so one fill paints them all without
        // joining lines.
        cairo_new_sub_path(cr);
        cairo_arc(cr, plot.x_of(r->unix_ms), plot.y_of(r->offset_ms), radius, 0, 2 * G_PI);
        ++plot.offsets_drawn;
    }
    cairo_fill(cr);

    // The corrections: from the offset before to the offset after the step.
    set_colour(cr, history_correction_colour);
    cairo_set_line_width(cr, 2.0);
    // Only correction records get the vertical step, the crossbar at the value after the step, and
    // the dot at the value before.
    for (const HistoryRecord* r : shown) {
        if (r->kind != HistoryKind::correction)
            continue;
        const double x = std::round(plot.x_of(r->unix_ms));
        const double before = plot.y_of(r->offset_ms);
        const double after = plot.y_of(r->offset_ms + r->step_ms);
        cairo_move_to(cr, x, before);
        cairo_line_to(cr, x, after);
        cairo_stroke(cr);
        cairo_move_to(cr, x - 4, after);
        cairo_line_to(cr, x + 4, after);
        cairo_stroke(cr);
        cairo_arc(cr, x, before, 3.0, 0, 2 * G_PI);
        cairo_fill(cr);
    }
    cairo_restore(cr);

    // Above the plot: a triangle at each correction and its step where it fits.
    double texts_end = 2 + caption_width;
    set_colour(cr, history_correction_colour);
    // Every record that is not an offset gets a triangle: filled for correction, hollow for
    // undone.
    for (const HistoryRecord* r : shown) {
        if (r->kind == HistoryKind::offset)
            continue;
        const double x = std::round(plot.x_of(r->unix_ms));
        const bool undone = r->kind == HistoryKind::undone;
        draw_triangle(cr, x, plot.top - 2, !undone);
        ++(undone ? plot.undone_drawn : plot.corrections_drawn);
        // A step is printed with sign and 3 decimals in seconds or 1 decimal in ms: a 250 ms step
        // in ms is "+250.0 ms".
        const std::string value = printf_text("%+.*f", r->step_ms / scale, plot.seconds ? 3 : 1) + " " + plot.unit;
        const std::string step = undone ? printed(gettext("%s undone"), value.c_str()) : value;
        int w;
        int h;
        pen.size(step, w, h);
        const double text_x = x + 7;
        // As with the x labels, a step text is skipped when it would touch the previous one within
        // 8 px or pass the right edge. The triangle is still drawn and counted.
        if (text_x > texts_end + 8 && text_x + w <= width) {
            pen.show(step, text_x, 2);
            texts_end = text_x + w;
        }
    }
    // This pairs with the save at the start, so the caller's cairo state is left as it was.
    cairo_restore(cr);
    return plot;
}
