// pixtex: Mygtk_pixtex, a small picture followed by a caption, for tabs, buttons and menu items.
#pragma once

#include <gtk/gtk.h>

struct Mygtk_pixtex {
    GtkTable table;
    GtkWidget* image;  // may be null
    GtkWidget* label;
};

struct Mygtk_pixtexClass {
    GtkTableClass parent_class;
};

GType mygtk_pixtex_get_type();

#define MYGTK_TYPE_PIXTEX (mygtk_pixtex_get_type())
#define MYGTK_PIXTEX(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), MYGTK_TYPE_PIXTEX, Mygtk_pixtex))
#define MYGTK_IS_PIXTEX(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), MYGTK_TYPE_PIXTEX))

// width and height 0: the picture at its own size.
GtkWidget* mygtk_pixtex_new_from_stock(const char* stock_id, const char* caption, int width, int height);
GtkWidget* mygtk_pixtex_new_from_file(const char* path, const char* caption, int width, int height);
