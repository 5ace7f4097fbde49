#include <unicode/ucol.h>

#include "core/unicode.h"
#include "core_internal.h"

namespace {
// Opened once per process and never closed; the program has a single thread.
UCollator *gCollator = nullptr;
} // namespace

UCollator *VLIBCUnicodeOpenCollator()
{
    if (gCollator != nullptr) {
        return gCollator;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCollator *collator = ucol_open("", &status);
    if (U_FAILURE(status) || collator == nullptr) {
        // A failed open may still hand back an object; nothing of it is kept, the next call retries.
        ucol_close(collator);
        VLIBC_ERR(VLIB_ERR_OPEN);
        return nullptr;
    }
    gCollator = collator;
    return gCollator;
}
