/*
 * Opens the BIOS device read-write, returning open's descriptor or -1.
 */
#include "platform_internal.h"

#include <fcntl.h>

int VEXABiosOpen()
{
    return open(VEXA_DEV_BIOS, O_RDWR | O_CLOEXEC);
}
