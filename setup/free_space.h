// free_space: the Destination page's line of a drive's free space.
#pragma once

#include <string>

// "Free space on a disk  C: 35.20 Gb." in the active language: kilobytes
// below 10 Mb, megabytes below 10 Gb, gigabytes from there on; the decimal
// separator is the run-time locale's.
std::string free_space_line(unsigned long long free_bytes, char drive);
