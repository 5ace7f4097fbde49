// Internal helpers of the core library.
#pragma once

#include "core.h"

// Records a failure with the recording source's own file name and line, as callers print them.
#define VLIBC_ERR(code) VLIBCErrSet((code), __FILE_NAME__, __LINE__)

namespace vlibc {
// The calling thread's failure record (defined beside VLIBCErrSet).
VLIBErrState &ErrState();
}  // namespace vlibc
