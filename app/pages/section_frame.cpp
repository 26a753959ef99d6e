// section_frame: bold title, etched frame, a padded vertical box inside.
#include "pages/section_frame.h"

#include "ui/gui_state.h"

#include <libintl.h>

GtkWidget* make_section_frame(const char* title, GtkWidget** box)
{
    GtkWidget* frame = gtk_frame_new(nullptr);
    GtkWidget* label = gtk_label_new(nullptr);
    // The title goes through gettext before it is escaped, so a translation holding <, > or &
    // still shows as text inside the bold markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", gettext(title));
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_frame_set_label_widget(GTK_FRAME(frame), label);
    gtk_frame_set_label_align(GTK_FRAME(frame), 0.0f, 0.7f);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);
    *box = gtk_vbox_new(FALSE, 4);
    gtk_container_set_border_width(GTK_CONTAINER(*box), 4);
    gtk_container_add(GTK_CONTAINER(frame), *box);
    return frame;
}

void set_page_tooltip(GtkWidget* widget, const char* text)
{
    // Every page adds its tips to the one tooltips object held by gui_state, so that object must
    // exist before any page is built.
    gtk_tooltips_set_tip(gui_state().app_tooltips, widget, gettext(text), nullptr);
}
