// pixtex: the widget type, registered statically on first use.
#include "pages/pixtex.h"

namespace {

void pixtex_class_init(gpointer, gpointer) {}
void pixtex_init(GTypeInstance*, gpointer) {}

// The image stays null here; each constructor sets it, or leaves it null, before finish attaches
// the parts.
Mygtk_pixtex* new_pixtex(const char* caption)
{
    auto* pixtex = MYGTK_PIXTEX(g_object_new(MYGTK_TYPE_PIXTEX, nullptr));
    pixtex->image = nullptr;
    pixtex->label = gtk_label_new(caption);
    // The caption also becomes the widget's name.
    gtk_widget_set_name(GTK_WIDGET(pixtex), caption);
    return pixtex;
}

// The image in column 0, the caption in column 1.
GtkWidget* finish(Mygtk_pixtex* pixtex, GtkAttachOptions vertical)
{
    GtkTable* table = GTK_TABLE(pixtex);
    // Without an image, only the caption is attached, in column 1, and column 0 stays empty.
    if (pixtex->image != nullptr) {
        gtk_table_attach(table, pixtex->image, 0, 1, 0, 1, GTK_FILL, vertical, 4, 0);
        gtk_widget_show(pixtex->image);
    }
    // The caption takes the spare width; the image keeps its own width plus 4 px of padding on
    // each side.
    gtk_table_attach(table, pixtex->label, 1, 2, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL), vertical, 0, 0);
    gtk_widget_show(pixtex->label);
    return GTK_WIDGET(pixtex);
}

}  // namespace

GType mygtk_pixtex_get_type()
{
    // The type is registered on the first call as a subclass of GtkTable. Later calls return the
    // cached id.
    static GType type = 0;
    if (type == 0) {
        static const GTypeInfo info = {
            sizeof(Mygtk_pixtexClass), nullptr, nullptr, pixtex_class_init, nullptr, nullptr,
            sizeof(Mygtk_pixtex),      0,       pixtex_init, nullptr,
        };
        type = g_type_register_static(GTK_TYPE_TABLE, "Mygtk_pixtex", &info, GTypeFlags(0));
    }
    return type;
}

GtkWidget* mygtk_pixtex_new_from_stock(const char* stock_id, const char* caption, int width, int height)
{
    Mygtk_pixtex* pixtex = new_pixtex(caption);

    // The menu size when the icon set has it, else its first size.
    bool have_size = false;
    GtkIconSize size = GTK_ICON_SIZE_MENU;
    if (GtkIconSet* set = gtk_icon_factory_lookup_default(stock_id)) {
        GtkIconSize* sizes = nullptr;
        gint count = 0;
        gtk_icon_set_get_sizes(set, &sizes, &count);
        // The menu size wins if the set has it. Otherwise the first listed size is used, and a
        // stock id with no icon set or no sizes leaves have_size false.
        for (gint i = 0; i < count && !have_size; ++i)
            have_size = sizes[i] == GTK_ICON_SIZE_MENU;
        if (!have_size && count > 0) {
            size = sizes[0];
            have_size = true;
        }
        g_free(sizes);
    }

    if (width != 0 || height != 0) {
        // With a size given, the icon is rendered and then scaled to exactly width × height. A
        // missing icon gives an empty image rather than no image.
        GdkPixbuf* icon = have_size ? gtk_widget_render_icon(GTK_WIDGET(pixtex), stock_id, size, nullptr) : nullptr;
        if (icon != nullptr) {
            GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, width, height, GDK_INTERP_BILINEAR);
            pixtex->image = gtk_image_new_from_pixbuf(scaled);
            g_object_unref(scaled);
            g_object_unref(icon);
        } else {
            pixtex->image = gtk_image_new();
        }
    } else if (have_size) {
        pixtex->image = gtk_image_new();
        gtk_image_set_from_stock(GTK_IMAGE(pixtex->image), stock_id, size);
    }
    return finish(pixtex, GtkAttachOptions(GTK_EXPAND | GTK_FILL));
}

GtkWidget* mygtk_pixtex_new_from_file(const char* path, const char* caption, int width, int height)
{
    Mygtk_pixtex* pixtex = new_pixtex(caption);
    // path is UTF-8 and is converted to the file system's encoding. A failed conversion or load
    // leaves an empty image.
    gchar* file_name = g_filename_from_utf8(path, -1, nullptr, nullptr, nullptr);
    GdkPixbuf* picture = file_name != nullptr ? gdk_pixbuf_new_from_file(file_name, nullptr) : nullptr;
    g_free(file_name);
    if (picture == nullptr) {
        pixtex->image = gtk_image_new();
    } else if (width != 0 || height != 0) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, width, height, GDK_INTERP_HYPER);
        pixtex->image = gtk_image_new_from_pixbuf(scaled);
        g_object_unref(scaled);
    } else {
        pixtex->image = gtk_image_new_from_pixbuf(picture);
    }
    if (picture != nullptr)
        g_object_unref(picture);
    // File pictures get no vertical expand or fill, while stock icons get both.
    return finish(pixtex, GtkAttachOptions(0));
}
