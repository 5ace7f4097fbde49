// The two single-question modes: is the recovery patch that an earlier update left on the system
// partition present and intact (-a), and may a patch be installed over the system on the disk
// during a network installation (-d). Their results are the command's exit status.
#pragma once

#include <cstdint>

// Checks szRootMount + "/.vexa/patch" against its own checksum list: 0 when intact, else -1.
int UPDTCheckRecoverPatch(const char *szRootMount);

// Mounts the system partition at "/tmpRoot", compares its system record with the record of the
// patch in szPatchDir and unmounts it again: 0 (also when the disk holds no readable system), 5
// when the partition cannot be mounted, 7 or 9 when the patch's record cannot be read, 13 or 10
// when the version gate refuses.
int32_t UPDTCheckDiskVersion(const char *szPatchDir);
