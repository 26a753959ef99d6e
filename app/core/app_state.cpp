// app_state: storage of the process-wide state.
#include "core/app_state.h"

AppState& app_state()
{
    // Never destroyed: threads that end with the process may still use it.
    static AppState* const state = new AppState;
    return *state;
}

const char* app_version()
{
    return "1.0";
}
