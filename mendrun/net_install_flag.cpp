#include "execute.h"

// Set once by the entry before any phase runs; read for the whole life of the process.
int32_t gfNetInstall = 0;
