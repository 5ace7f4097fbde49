/*
 * The run's patch directory, empty until the update run enters it.
 */
#include "patch_dir.h"

char gszUpdtPatchDir[kcchUpdtPatchDir] = "";
