#include "patch_info.h"
#include "progress.h"
#include "update_run.h"

void UpdtRunFlashSetup()
{
    if (gfUpdtEmmcBoot) {
        for (int32_t i = 0; i < kcUpdtEmmcRows; ++i) {
            gUpdtEmmcPatchInfo[i] = gkUpdtEmmcPatchRows[i];
        }
        gcUpdtEmmcPatchInfo = kcUpdtEmmcRows;
        UPDT_LOG("The Emmc exist.");
    }
    // The six raw-flash rows, the name-to-device table and the directory's device "/dev/mtd5".
    UpdtRawFlashTablesReset();
    UPDT_LOG("This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
}
