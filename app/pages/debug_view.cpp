// debug_view: fed through the ring's display cursor while show_nmea_info is on.
#include "pages/debug_view.h"

#include "core/app_state.h"
#include "ui/gui_state.h"
#include "ui/heartbeat.h"

#include <cstring>

// The heartbeat calls debug_view_feed on each refresh, and that feed finds this view only through
// gui_state().nmea_text_view, which is set just before the return.
GtkWidget* debug_view_new()
{
    heartbeat_add_refresh(debug_view_feed);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_buffer_create_tag(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "small_text", "scale",
                               PANGO_SCALE_SMALL, nullptr);
    gui_state().nmea_text_view = view;
    return view;
}

void debug_view_append(const char* text, const char* tag)
{
    // Each append goes to the end of the buffer and then scrolls there, so the newest bytes stay
    // in sight.
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gui_state().nmea_text_view));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert_with_tags_by_name(buffer, &end, text, -1, tag, nullptr);
    debug_view_scroll_to_end();
}

void debug_view_scroll_to_end()
{
    GtkTextView* view = GTK_TEXT_VIEW(gui_state().nmea_text_view);
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view), &end);
    gtk_text_view_scroll_to_iter(view, &end, 0.0, TRUE, 0.0, 0.5);
}

void debug_view_clear()
{
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(gui_state().nmea_text_view)), "", 0);
}

void debug_view_feed()
{
    AppState& app = app_state();
    GuiState& gui = gui_state();
    // While the option is off, or before the view exists, the display cursor is not read at all
    // and stays where it is.
    if (!app.show_nmea_info || gui.nmea_text_view == nullptr)
        return;
    // Each pass reads at most 511 bytes, leaving room for the terminator. The loop stops when the
    // ring returns zero or less.
    for (;;) {
        char chunk[512];
        const int n = nmea_ring_read(app.ring, RingCursor::display, reinterpret_cast<unsigned char*>(chunk),
                                     static_cast<int>(sizeof chunk) - 1);
        if (n <= 0)
            break;
        chunk[n] = '\0';
        // If the conversion fails, the chunk is not shown, but its bytes still count toward the
        // limit below.
        gchar* text = g_locale_to_utf8(chunk, -1, nullptr, nullptr, nullptr);
        if (text != nullptr) {
            debug_view_append(text, "small_text");
            g_free(text);
        }
        gui.nmea_view_bytes += n;
        // For example, at 65,000 counted bytes a 600-byte chunk makes 65,600, which is over
        // 65,536. The count restarts at zero and the buffer is emptied, taking the chunk just
        // shown with it.
        if (gui.nmea_view_bytes > debug_view_limit) {
            gui.nmea_view_bytes = 0;
            debug_view_clear();
        }
    }
}
