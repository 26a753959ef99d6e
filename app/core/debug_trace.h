// debug_trace: the one sink of every trace point; silent unless switched on.
#pragma once

#include <string_view>

// Discards its input unless tracing is on: CORVANTA_TRACE=1 in the
// environment sends each trace to standard error, and a sink installed with
// debug_trace_set_sink receives it instead.
void debug_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

using DebugTraceSink = void (*)(std::string_view text);

// Installs (or, with nullptr, removes) a sink that receives every trace text.
void debug_trace_set_sink(DebugTraceSink sink);
