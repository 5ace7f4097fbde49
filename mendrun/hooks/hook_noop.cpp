/*
 * A hook action that does nothing and always succeeds.
 */
#include "hook.h"

int UPDTHookNoop(void)
{
    return 0;
}
