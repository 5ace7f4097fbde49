// String helpers: tokenising, splitting and trimming.
#pragma once

#include <cstdint>

#include "core/list.h"

// Next non-empty field cut off *cursor at any of the separators (the text is changed in place), or NULL.
char *VLIBCStrTokNext(char **cursor, const char *separators);
// Append the non-empty fields of text to *ppList: their number, or -1.
int32_t VLIBCStrTok(const char *text, const char *separators, VLIBSzList **ppList);
// Append every field of text, empty ones included, to *ppList: their number, or -1.
int32_t VLIBCStrSep(const char *text, const char *separators, VLIBSzList **ppList);
// Append the trimmed key and value of a "key=value" text to *ppList: 0, or -1.
int32_t VLIBCStrSepPair(const char *text, VLIBSzList **ppList);
// Trim blanks, tabs, CR and LF and one pair of enclosing double quotes, in place (out NULL or equal
// to text) or into out (at least strlen(text) + 1 bytes): the trimmed length, or -1.
int32_t VLIBCStrTrimSpace(char *text, char *out);
// Trim the characters of set (NULL: blank, tab, CR, LF), in place or into out: the length, or -1.
int32_t VLIBCStrTrim(char *text, char *out, const char *set);
