// text_pen: one layout, its font chosen once.
#include "pages/text_pen.h"

void set_colour(cairo_t* cr, unsigned rgb)
{
    // Each byte of 0xRRGGBB is scaled into cairo's 0 to 1 range: 0xc06000 gives about 0.753,
    // 0.376, 0.
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

TextPen::TextPen(cairo_t* cr, const PangoFontDescription* font, const char* fallback_font)
    : cr_(cr), layout_(pango_cairo_create_layout(cr))
{
    // A fallback description is made only when no font is given, and it is freed right after it is
    // set, because the layout keeps its own copy.
    PangoFontDescription* fallback = font == nullptr ? pango_font_description_from_string(fallback_font) : nullptr;
    pango_layout_set_font_description(layout_, font != nullptr ? font : fallback);
    if (fallback != nullptr)
        pango_font_description_free(fallback);
}

TextPen::~TextPen()
{
    g_object_unref(layout_);
}

void TextPen::size(const std::string& text, int& width, int& height)
{
    // size and show each replace the layout's text, so the one layout serves every string of a
    // drawing in turn.
    pango_layout_set_text(layout_, text.c_str(), -1);
    pango_layout_get_pixel_size(layout_, &width, &height);
}

void TextPen::show(const std::string& text, double x, double y)
{
    pango_layout_set_text(layout_, text.c_str(), -1);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout_);
}

void TextPen::centred(const std::string& text, double x, double y)
{
    int w;
    int h;
    size(text, w, h);
    show(text, x - w / 2.0, y);
}

int TextPen::height()
{
    int w;
    int h;
    size("0", w, h);
    return h;
}
