#include <pthread.h>

#include "core_internal.h"

// The popen list lock is held across the fork of a command stream; the child's copy must start
// free, whichever code forked. Kept in a file of its own that nothing references; the build puts it
// into every program linked with the core library.
extern "C" __attribute__((constructor)) void VLIBCProcPopenAtforkInit()
{
    pthread_atfork(nullptr, nullptr, VLIBCProcPopenListUnlock);
}
