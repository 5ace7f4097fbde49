#include "core.h"
#include "progress.h"

int32_t UpdtOwnFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                               const char *szFormat)
{
    // A file another user planted at the name is not rewritten by the key=value writer; the name
    // is the update's, so it takes a file of its own first. When it cannot, the writer refuses (and
    // logs) as ever.
    (void)UpdtOwnFileClaim(szPath, 0666);
    return VLIBCFileSetKeyValue(szPath, szKey, szValue, szFormat);
}
