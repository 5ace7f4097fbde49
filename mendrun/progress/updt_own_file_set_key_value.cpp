#include "core.h"
#include "progress.h"

int32_t UpdtOwnFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                               const char *szFormat)
{
    // A file another user planted at the name is not rewritten by the key=value writer; the name is
    // the update's, so it takes a file of its own first. When it cannot (a directory stands there,
    // no room), the writer's own rule refuses whatever stands there, never writing into what
    // another user put there, and its failure record is the one the caller reports.
    (void)VLIBCFileClaimOwn(szPath, 0666);
    return VLIBCFileSetKeyValue(szPath, szKey, szValue, szFormat);
}
