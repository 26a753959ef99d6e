// A GTK module the program tests load into the real program (GTK_MODULES):
// it writes where each shown button with a captioned picture is on the
// screen and whether it can be clicked, so that a test clicks the button it
// means once it can, wherever the layout puts it. Observes only.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* probe_file = nullptr;

// "caption<TAB>x y width height sensitive" per line, in root coordinates.
void list_buttons(GtkWidget* widget, std::string& out)
{
    if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        const char* caption = child != nullptr ? gtk_widget_get_name(child) : nullptr;
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        int x = 0, y = 0, origin_x = 0, origin_y = 0;
        if (caption != nullptr && *caption != '\0' && top != nullptr && gtk_widget_get_window(top) != nullptr &&
            gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) {
            gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
            GtkAllocation a;
            gtk_widget_get_allocation(widget, &a);
            char line[96];
            std::snprintf(line, sizeof line, "\t%d %d %d %d %d\n", origin_x + x, origin_y + y, a.width, a.height,
                          gtk_widget_is_sensitive(widget) ? 1 : 0);
            out += caption;
            out += line;
        }
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c != nullptr; c = c->next)
            list_buttons(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

gboolean write_probe(gpointer)
{
    std::string out;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t != nullptr; t = t->next)
        list_buttons(GTK_WIDGET(t->data), out);
    g_list_free(tops);
    // Whole or not at all: written aside, then renamed over the old one.
    const std::string aside = std::string(probe_file) + ".new";
    if (FILE* f = std::fopen(aside.c_str(), "w")) {
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
        std::rename(aside.c_str(), probe_file);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***)
{
    probe_file = std::getenv("CORVANTA_GTK_PROBE");
    if (probe_file != nullptr && *probe_file != '\0')
        g_timeout_add(100, write_probe, nullptr);
}
