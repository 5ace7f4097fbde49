#include "platform.h"
#include "post_actions.h"
#include "progress.h"

int32_t UPDTPatchProgramTrusted(const char *szPatchDir, const char *szName)
{
    // A program that came with the patch runs as root: only the one the patch's own list pins.
    const uint32_t code = VEXAPatchChecksumVerifyFile(szPatchDir, szName);
    if (code != 0) {
        UPDT_LOG("%s does not match its line in %s/%s [0x%04X]", szName != nullptr ? szName : "",
                 szPatchDir != nullptr ? szPatchDir : "", kszVexaChecksumList, code);
        return 0;
    }
    return 1;
}
