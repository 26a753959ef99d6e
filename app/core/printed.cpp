// printed: g_strdup_vprintf into a std::string.
#include "core/printed.h"

#include <cstdarg>

std::string printed(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    gchar* text = g_strdup_vprintf(format, args);
    va_end(args);
    // A null result becomes an empty string. g_free accepts null, so the free needs no test.
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}
