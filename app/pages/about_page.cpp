// about_page: a text view with hyperlinks of its own making.
#include "pages/about_page.h"

#include "clock/day_number.h"
#include "core/app_state.h"
#include "ui/gui_state.h"
#include "ui/open_url.h"

#include <gdk/gdkkeysyms.h>
#include <libintl.h>

#include <cstring>

namespace {

// Noon of the day of the last change.
constexpr DayNumber last_change = 3253.0;

// Each link gets its own anonymous tag carrying its action number under "page", which
// link_action_at reads back. The action must be non-zero, because 0 means "no link". The optional
// second tag, such as the centring tag, is applied to the same text.
void about_link_insert(GtkTextBuffer* buffer, GtkTextIter* iter, const char* text, int action,
                       GtkTextTag* second = nullptr)
{
    GtkTextTag* tag = gtk_text_buffer_create_tag(buffer, nullptr, "foreground", "blue", "underline",
                                                 PANGO_UNDERLINE_SINGLE, nullptr);
    g_object_set_data(G_OBJECT(tag), "page", GINT_TO_POINTER(action));
    gtk_text_buffer_insert_with_tags(buffer, iter, text, -1, tag, second, nullptr);
}

// Gives the first non-zero "page" value among the tags at iter. Tags without that data yield 0, so
// plain text returns 0. The list is freed, but its tags are not.
int link_action_at(GtkTextIter* iter)
{
    GSList* tags = gtk_text_iter_get_tags(iter);
    int action = 0;
    for (GSList* t = tags; t != nullptr && action == 0; t = t->next)
        action = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(t->data), "page"));
    g_slist_free(tags);
    return action;
}

void about_link_cursor_update(GtkTextView* view, gint x, gint y)
{
    GuiState& gui = gui_state();
    GtkTextIter iter;
    gtk_text_view_get_iter_at_location(view, &iter, x, y);
    const bool hovering = link_action_at(&iter) != 0;
    // The cursor is changed only when the hover state flips, which gui.link_cursor_shown records.
    if (hovering == gui.link_cursor_shown)
        return;
    gui.link_cursor_shown = hovering;
    gdk_window_set_cursor(gtk_text_view_get_window(view, GTK_TEXT_WINDOW_TEXT),
                          hovering ? gui.link_cursor : gui.text_cursor);
}

gboolean about_key_press(GtkWidget* view, GdkEventKey* event, gpointer)
{
    // Enter follows the link at the insert mark. Returning FALSE lets the view handle the key as
    // well.
    if (event->keyval == GDK_Return || event->keyval == GDK_KP_Enter) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        GtkTextIter iter;
        gtk_text_buffer_get_iter_at_mark(buffer, &iter, gtk_text_buffer_get_insert(buffer));
        about_link_follow(GTK_TEXT_VIEW(view), &iter);
    }
    return FALSE;
}

// Connected to event-after, so the view has already moved the cursor and selection for this
// release. Only a release of the left button is considered.
gboolean about_event_after(GtkWidget* view, GdkEvent* event, gpointer)
{
    if (event->type != GDK_BUTTON_RELEASE || event->button.button != 1)
        return FALSE;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start;
    GtkTextIter end;
    // A drag that selected text is not a click on a link.
    gtk_text_buffer_get_selection_bounds(buffer, &start, &end);
    if (gtk_text_iter_get_offset(&start) != gtk_text_iter_get_offset(&end))
        return FALSE;
    gint x;
    gint y;
    // Converts widget coordinates to buffer coordinates so that a scrolled view still finds the
    // text under the pointer.
    gtk_text_view_window_to_buffer_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_WIDGET,
                                          static_cast<gint>(event->button.x), static_cast<gint>(event->button.y),
                                          &x, &y);
    GtkTextIter iter;
    gtk_text_view_get_iter_at_location(GTK_TEXT_VIEW(view), &iter, x, y);
    about_link_follow(GTK_TEXT_VIEW(view), &iter);
    return FALSE;
}

gboolean about_motion_notify(GtkWidget* view, GdkEventMotion* event, gpointer)
{
    gint x;
    gint y;
    gtk_text_view_window_to_buffer_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_WIDGET, static_cast<gint>(event->x),
                                          static_cast<gint>(event->y), &x, &y);
    about_link_cursor_update(GTK_TEXT_VIEW(view), x, y);
    gdk_window_get_pointer(view->window, nullptr, nullptr, nullptr);
    return FALSE;
}

// When the view is uncovered, the cursor is re-evaluated at the current pointer position, so it
// matches without waiting for a motion.
gboolean about_visibility_notify(GtkWidget* view, GdkEventVisibility*, gpointer)
{
    gint wx;
    gint wy;
    gdk_window_get_pointer(view->window, &wx, &wy, nullptr);
    gint x;
    gint y;
    gtk_text_view_window_to_buffer_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_WIDGET, wx, wy, &x, &y);
    about_link_cursor_update(GTK_TEXT_VIEW(view), x, y);
    return FALSE;
}

}  // namespace

// Returns the rest of the first "Last-Translator:" line, leading space included. For example,
// "Last-Translator: A B" gives " A B". A header without that line gives an empty string.
std::string about_translator(const char* header)
{
    constexpr std::size_t key_length = 16;  // "Last-Translator:"
    gchar** lines = g_strsplit(header, "\n", -1);
    std::string translator;
    for (gchar** line = lines; *line != nullptr; ++line) {
        if (std::strlen(*line) >= key_length && std::strncmp(*line, "Last-Translator:", key_length) == 0) {
            translator = *line + key_length;
            break;
        }
    }
    g_strfreev(lines);
    return translator;
}

// Actions 2, 3 and 4 open a page or mail address; 1 rebuilds the text; any other number does
// nothing. Action 1 is never attached to a link here and is only used when the page is built.
void about_text_action(GtkTextBuffer* buffer, int action)
{
    switch (action) {
    case 2: open_url(corvanta_home_page); return;
    case 3: {
        const std::string mail = std::string("mailto:") + corvanta_email + "?Subject=Corvanta";
        open_url(mail.c_str());
        return;
    }
    case 4: open_url(gtk_home_page); return;
    case 1: break;
    default: return;
    }

    GtkTextTag* centred = gtk_text_buffer_create_tag(buffer, nullptr, "justification", GTK_JUSTIFY_CENTER, nullptr);
    // The buffer is emptied before refilling, so rebuilding never doubles the text. Each insert
    // moves iter past what it inserted, so the pieces follow one another.
    gtk_text_buffer_set_text(buffer, "", 0);
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_offset(buffer, &iter, 0);
    gtk_text_buffer_insert(buffer, &iter, " ", -1);
    gtk_text_buffer_insert(buffer, &iter, gettext("Home Page:"), -1);
    // The leading space is inside the link text, so it is underlined and clickable too.
    about_link_insert(buffer, &iter, (std::string(" ") + corvanta_home_page).c_str(), 2);
    gtk_text_buffer_insert(buffer, &iter, "\n ", -1);
    gtk_text_buffer_insert(buffer, &iter, gettext("E-mail:"), -1);
    about_link_insert(buffer, &iter, (std::string(" ") + corvanta_email).c_str(), 3);

    // The catalog header of the current language names its translator.
    const std::string translator = about_translator(gettext(""));
    // The translator line appears only when the current catalog names one.
    if (!translator.empty()) {
        gtk_text_buffer_insert(buffer, &iter, "\n\n ", -1);
        gtk_text_buffer_insert(buffer, &iter, gettext("Translation by"), -1);
        gtk_text_buffer_insert(buffer, &iter, "  ", -1);
        gtk_text_buffer_insert(buffer, &iter, translator.c_str(), -1);
    }

    // A zero micro version is left out. For example, 2.24.0 prints " v.2.24", and 2.24.33 prints "
    // v.2.24.33".
    gchar* version = gtk_micro_version != 0
                         ? g_strdup_printf(" v.%u.%u.%u", gtk_major_version, gtk_minor_version, gtk_micro_version)
                         : g_strdup_printf(" v.%u.%u", gtk_major_version, gtk_minor_version);
    gtk_text_buffer_insert(buffer, &iter, "\n\n ", -1);
    gtk_text_buffer_insert(buffer, &iter, gettext("Developed using GTK+ library"), -1);
    gtk_text_buffer_insert(buffer, &iter, version, -1);
    g_free(version);
    gtk_text_buffer_insert(buffer, &iter, "  ", -1);
    // The centring tag on the link makes its whole paragraph centred, including the "Developed
    // using" line before it.
    about_link_insert(buffer, &iter, gtk_home_page, 4, centred);
    gtk_text_buffer_insert(buffer, &iter, "\n", -1);
}

void about_link_follow(GtkTextView* view, GtkTextIter* iter)
{
    const int action = link_action_at(iter);
    if (action != 0)
        about_text_action(gtk_text_view_get_buffer(view), action);
}

GtkWidget* about_page_new()
{
    GuiState& gui = gui_state();
    GtkWidget* page = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(page), 4);
    GtkWidget* header_row = gtk_hbox_new(FALSE, 12);
    gtk_box_pack_start(GTK_BOX(page), header_row, FALSE, FALSE, 0);
    // The icon is loaded from a path relative to the current directory; if it cannot be loaded,
    // the header shows only the text.
    if (GdkPixbuf* picture = gdk_pixbuf_new_from_file("./pictures/icon.png", nullptr)) {
        gtk_box_pack_start(GTK_BOX(header_row), gtk_image_new_from_pixbuf(picture), FALSE, FALSE, 0);
        g_object_unref(picture);
    }
    // An empty date is shown when the day number gives no date.
    const std::string date = format_day_number_date(last_change).value_or("");
    // g_markup_printf_escaped escapes the version and date, so their characters cannot break the
    // markup.
    gchar* markup = g_markup_printf_escaped(
        "<span foreground=\"#00f\" weight=\"bold\" size=\"x-large\">Corvanta v.%s</span><b>  (%s)</b>",
        app_version(), date.c_str());
    GtkWidget* header = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(header), markup);
    g_free(markup);
    gtk_box_pack_start(GTK_BOX(header_row), header, FALSE, FALSE, 10);
    gtk_tooltips_set_tip(gui.app_tooltips, header, gettext("The program name, its version and date of the last change."),
                         nullptr);

    GtkWidget* text_box = gtk_vbox_new(FALSE, 2);
    gtk_box_pack_start(GTK_BOX(page), text_box, TRUE, TRUE, 0);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(text_box), scrolled, TRUE, TRUE, 0);

    // These cursors are stored for about_link_cursor_update, so they exist before any motion event
    // reaches the view.
    gui.link_cursor = gdk_cursor_new(GDK_HAND2);
    gui.text_cursor = gdk_cursor_new(GDK_XTERM);
    gui.about_text_view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(gui.about_text_view), GTK_WRAP_WORD);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(gui.about_text_view), FALSE);
    gtk_container_add(GTK_CONTAINER(scrolled), gui.about_text_view);
    g_signal_connect(gui.about_text_view, "key-press-event", G_CALLBACK(about_key_press), nullptr);
    g_signal_connect(gui.about_text_view, "event-after", G_CALLBACK(about_event_after), nullptr);
    g_signal_connect(gui.about_text_view, "motion-notify-event", G_CALLBACK(about_motion_notify), nullptr);
    g_signal_connect(gui.about_text_view, "visibility-notify-event", G_CALLBACK(about_visibility_notify), nullptr);
    // Action 1 fills the text view for the first time.
    about_text_action(gtk_text_view_get_buffer(GTK_TEXT_VIEW(gui.about_text_view)), 1);
    gtk_widget_set_size_request(gui.about_text_view, -1, 90);

    gtk_box_pack_start(GTK_BOX(page), gtk_label_new(gettext("Copyright © 2026 Corvanta developers")), FALSE, FALSE, 0);
    return page;
}
