// thread_name: names the calling thread, so that per-thread figures
// (/proc, a debugger) say which of the program's threads is which.
#pragma once

// At most 15 characters.
void set_thread_name(const char* name);
