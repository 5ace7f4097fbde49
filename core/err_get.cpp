/*
 * Read back the calling thread's last recorded failure: its code, source file and line.
 */
#include "core_internal.h"

uint32_t VLIBCErrGet()
{
    return vlibc::ErrState().code;
}

const char *VLIBCErrGetFile()
{
    return vlibc::ErrState().file;
}

int32_t VLIBCErrGetLine()
{
    return vlibc::ErrState().line;
}
