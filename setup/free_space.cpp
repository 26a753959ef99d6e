// free_space: the unit chosen by the size, and the line around it.
#include "free_space.h"

#include "translation.h"

#include <cstdio>

std::string free_space_line(unsigned long long free_bytes, char drive)
{
    const char* unit = "Kb";
    double value = free_bytes / 1024.0;
    if (free_bytes >= 10737418240ULL) {
        unit = "Gb";
        value = free_bytes / 1073741824.0;
    } else if (free_bytes >= 10485760ULL) {
        unit = "Mb";
        value = free_bytes / 1048576.0;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s %c: %.2lf %s.", translate("Free space on a disk "), drive, value,
                  translate(unit));
    return line;
}
