#include <sys/stat.h>

#include "core_internal.h"

int32_t VLIBCFileIsRootMarker(const char *path)
{
    // Markers in /tmp switch behaviour, and anyone may create a name there: only a regular file that
    // root made counts. A link is not followed, so a link to one of root's files counts for nothing.
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0) {
        return 0;
    }
    return S_ISREG(st.st_mode) && st.st_uid == 0 ? 1 : 0;
}
