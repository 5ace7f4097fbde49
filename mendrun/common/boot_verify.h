// The check of a directory against its own checksum list: the embedded disk's boot partition after
// an install, and a recovery patch.
#pragma once

// Checks szDir against its own "checksum.vexa": 0 or -1.
int VEXABootVerifyPatch(const char *szDir);
