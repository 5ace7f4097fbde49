// Unicode helpers on ICU.
#pragma once

#include <cstdint>

struct UCollator;

// The process's root collator, opened on first use and never closed; NULL when it cannot be opened.
UCollator *VLIBCUnicodeOpenCollator();
// Case-insensitive comparison of two UTF-8 texts: -1, 0 or 1; -2 on failure (e.g. bad UTF-8).
int VLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b);
// Upper-case a NUL-terminated UTF-16 text into *ppBuffer (a malloc'd block of cchBuffer code
// units, grown with realloc when too small): the length in code units, or -1.
int32_t VLIBCUnicodeUtf16StrUpper(const char16_t *text, char16_t **ppBuffer, int32_t cchBuffer);
// Upper-case a UTF-8 text into out (size bytes; size 0 asks for the length only): the length in
// bytes; a result that does not fit leaves out empty.
int32_t VLIBCUnicodeUtf8StrUpper(const char *text, char *out, int32_t size);
