// open_url on Linux: the desktop's URI handler.
#include "ui/open_url.h"

#include <gtk/gtk.h>

bool open_url(const char* url)
{
    GError* error = nullptr;
    const bool ok = gtk_show_uri(nullptr, url, GDK_CURRENT_TIME, &error);
    if (error != nullptr)
        g_error_free(error);
    return ok;
}
