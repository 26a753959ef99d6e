// about_page: name, version and date, links, translator, toolkit version, copyright.
#pragma once

#include <gtk/gtk.h>

#include <string>

GtkWidget* about_page_new();

// 1 fills the text; 2 home page, 3 e-mail, 4 toolkit home page.
void about_text_action(GtkTextBuffer* buffer, int action);
void about_link_follow(GtkTextView* view, GtkTextIter* iter);

// The "Last-Translator:" value of the catalog header, or empty.
std::string about_translator(const char* header);
