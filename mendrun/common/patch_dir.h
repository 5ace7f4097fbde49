// The patch directory of the run: the update run enters it first, and the phases after it (the
// post-actions and their undo in the rollback) work from it.
#pragma once

#include <cstddef>

inline constexpr size_t kcchUpdtPatchDir = 256;
// Absolute once entered; empty before.
extern char gszUpdtPatchDir[kcchUpdtPatchDir];
