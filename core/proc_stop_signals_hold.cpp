#include <signal.h>

#include "core_internal.h"

namespace {
// Read in a new child, between its fork and the opening of its mask: a plain flag of this
// process, copied into every child with its memory.
volatile sig_atomic_t g_fHeld = 0;
} // namespace

void VLIBCProcStopSignalsHold(int32_t fHold)
{
    g_fHeld = fHold != 0 ? 1 : 0;
}

int32_t VLIBCProcStopSignalsHeld()
{
    return g_fHeld != 0 ? 1 : 0;
}
