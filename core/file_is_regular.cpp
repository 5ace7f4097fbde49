/*
 * Returns 1 only when stat, which follows links, finds a regular file.
 */
#include <sys/stat.h>

#include "core_internal.h"

int32_t VLIBCFileIsRegular(const char *path)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0) {
        return 0;
    }
    return S_ISREG(st.st_mode) ? 1 : 0;
}
