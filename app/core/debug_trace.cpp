// debug_trace: formats a trace only when somebody listens.
#include "core/debug_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<DebugTraceSink> trace_sink{nullptr};

// The environment is read once, on first use; any nonempty value other than "0" switches the
// stderr trace on.
bool trace_to_stderr()
{
    static const bool on = [] {
        const char* v = std::getenv("CORVANTA_TRACE");
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    return on;
}

}  // namespace

void debug_trace_set_sink(DebugTraceSink sink)
{
    trace_sink.store(sink);
}

void debug_trace(const char* format, ...)
{
    // The sink is loaded once, so the check and the call below use the same pointer even when
    // another thread replaces it meanwhile.
    DebugTraceSink sink = trace_sink.load();
    if (sink == nullptr && !trace_to_stderr())
        return;

    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The measuring vsnprintf uses up the va_list it is given, so it gets a copy and args is kept
    // for the real formatting.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // The buffer gets one extra byte for the NUL that vsnprintf writes, and it is then trimmed
        // off: n = 5 allocates 6 and keeps 5.
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(args);

    if (sink != nullptr)
        sink(text);
    else {
        std::fwrite(text.data(), 1, text.size(), stderr);
        // A pipe is not a console: the Windows run time would buffer it.
        std::fflush(stderr);
    }
}
