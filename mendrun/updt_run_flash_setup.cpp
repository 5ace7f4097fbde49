#include "progress.h"
#include "update_run.h"

// The fixed patch rows of the embedded disk and the raw flash, and the name-to-device table,
// arrive with the raw-flash patch table; until then this step only says what it would set up.
void UpdtRunFlashSetup()
{
    if (gfUpdtEmmcBoot) {
        UPDT_LOG("The Emmc exist.");
    }
    UPDT_LOG("This is junior, gszDevMtdPartition=[%s]", "/dev/mtd5");
}
