// Internals of the Unicode helpers.
#pragma once

#include <unicode/utypes.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core_internal.h"

namespace vlibc {

using UniqueUText = std::unique_ptr<UChar, FreeDeleter>;

// Converts UTF-8 to UTF-16 in a new buffer of 2 x bytes + 1 code units: the length in code units,
// or -1 with 0x0200 (no memory) or 0x8000 (not convertible) recorded under the caller's file.
int32_t Utf8ToUtf16(const char *text, UniqueUText &out, const char *file, int32_t line);

// Upper-cases a UTF-16 text of cchText code units into a new buffer: the length in code units, or
// -1 (0x0200 under the caller's file when the buffer cannot be had, else the upper-caser's record).
int32_t Utf16Upper(const UChar *text, int32_t cchText, UniqueUText &out, const char *file, int32_t line);

} // namespace vlibc
