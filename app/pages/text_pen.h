// text_pen: colours and texts on the pages' cairo drawings (History,
// Satellites), the texts in the widget's font.
#pragma once

#include <gtk/gtk.h>

#include <string>

// rgb as 0xRRGGBB.
void set_colour(cairo_t* cr, unsigned rgb);

// One Pango layout for all the texts of a drawing.
class TextPen {
public:
    // font may be null: then fallback_font ("Sans 9").
    TextPen(cairo_t* cr, const PangoFontDescription* font, const char* fallback_font);
    TextPen(const TextPen&) = delete;
    TextPen& operator=(const TextPen&) = delete;
    ~TextPen();

    void size(const std::string& text, int& width, int& height);
    // text with its top left corner at x, y.
    void show(const std::string& text, double x, double y);
    // text centred on x, its top at y.
    void centred(const std::string& text, double x, double y);
    // The height of a line.
    int height();

private:
    cairo_t* cr_;
    PangoLayout* layout_;
};
