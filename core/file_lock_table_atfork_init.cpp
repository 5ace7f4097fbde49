#include <pthread.h>
#include <syslog.h>

#include "core_internal.h"

// A forked child must not believe it holds its parent's locks: every row is emptied in the child
// before it runs any other code. Kept in a file of its own that nothing references; the build puts it
// into every program linked with the core library.
extern "C" __attribute__((constructor)) void VLIBCFileLockTableAtforkInit()
{
    if (pthread_atfork(nullptr, nullptr, VLIBCFileLockTableReset) != 0) {
        VLIBCSyslogEscaped(LOG_ERR, "%s:%d Failed to register fork handler (%m)", __FILE_NAME__, __LINE__);
    }
}
