/*
 * Stores szText as the quoted "extramsg" value of the progress message file; a failed write is
 * only logged.
 */
#include "core.h"
#include "package_room.h"
#include "progress.h"

void UpdtUserMessageSet(const char *szText)
{
    if (UpdtOwnFileSetKeyValue(kszUpdtMessageFile, "extramsg", szText, "%s=\"%s\"\n") < 0) {
        UPDT_LOG("Failed to VLIBCFileSetKeyValue[0x%04X %s:%d]", VLIBCErrGet(), VLIBCErrGetFile(),
                 VLIBCErrGetLine());
    }
}
