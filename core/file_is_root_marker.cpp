#include "core_internal.h"

int32_t VLIBCFileIsRootMarker(const char *path)
{
    // Markers in /tmp switch behaviour, and anyone may create a name there: a marker counts only as
    // a file this system may believe there (root's, no group or other write bit, one name, the path
    // itself and not a link). A second name of one of root's files is someone else's doing.
    return VLIBCFileIsTrusted(path, VLIBC_TRUST_ROOT) == 1 ? 1 : 0;
}
