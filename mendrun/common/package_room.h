// The room an internal volume keeps for the package payload, asked by the analysis and by the
// compatibility report, and the message for the user that a shortage writes.
#pragma once

#include <cstdint>

// 0 when an internal volume has more than twice the package payload (KB) free, or when every
// read-write "/volume" mount is external; -1 otherwise (with the user message when room is short).
int CheckPackageSize(int64_t packageExtractSizeKB);

// The same test for the compatibility report, logged under its own name and with no user message.
int CheckPackageSizeFullVolume(int64_t packageExtractSizeKB);

// Writes the text for the user as "extramsg" of "/tmp/update.message"; a failure is only logged.
void UpdtUserMessageSet(const char *szText);
