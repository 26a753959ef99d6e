// printed: printf-style formatting into a std::string (GLib's, so that
// translated formats with positional arguments work on every platform).
#pragma once

#include <glib.h>

#include <string>

std::string printed(const char* format, ...) G_GNUC_PRINTF(1, 2);
