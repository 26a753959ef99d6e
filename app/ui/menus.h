// menus: the menu bar, its items with pictures and shortcut texts, and the actions.
#pragma once

#include <gtk/gtk.h>

GtkWidget* menu_bar_new();
void menu_action(GtkMenuItem* item, gpointer action_name);
