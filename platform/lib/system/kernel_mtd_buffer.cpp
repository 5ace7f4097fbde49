/*
 * Passes op to a device-specific syscall and returns its result as int.
 */
#include "platform_internal.h"

#include <sys/syscall.h>
#include <unistd.h>

int VEXAKernelMtdBuffer(int32_t op)
{
    return static_cast<int>(syscall(VEXA_SYSCALL_MTD_BUFFER, op));
}
