#include "update_run.h"

// The finishing step after the post-actions. Nothing is left to do on this system at that point:
// the archive and payloads are in place and the next start installs them, so it does nothing.
int UpdtRunFinish()
{
    return 0;
}
