/*
 * Names the calling thread with pthread_setname_np and ignores the call's result.
 */
#include "core/thread_name.h"

#include <pthread.h>

void set_thread_name(const char* name)
{
    ::pthread_setname_np(::pthread_self(), name);
}
