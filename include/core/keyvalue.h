// Key=value configuration files: reading one key, testing one key, rewriting one key.
//
// Format: one "key=value" per line; a '#' or ';' in column 1 starts a comment; the key is the text
// before the first '=' (leading '=' skipped), the value the rest of the line; both are trimmed of
// blanks, tabs, CR and LF and of one pair of enclosing double quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/hash.h"
#include "core/list.h"

// Flag of VLIBCFileGetKeyValue: the last matching line wins instead of the first.
inline constexpr int32_t VLIBC_KEYVALUE_LAST_MATCH = 0x1;

// Reads the value of `key` into `buffer` (`size` bytes). Returns the value's length + 1; 0 with
// 0x2000 when the key is absent or its value is empty; -1 on failure (0x0100 buffer too small,
// 0x0900 file not opened, 0x0D00 bad parameter). A null buffer with size 0 asks only for the length.
int32_t VLIBCFileGetKeyValue(const char *path, const char *key, char *buffer, int32_t size, int32_t flags);

// VLIBCFileGetKeyValue on a file opened by the trust rule (VLIBCFileOpenToBelieve with `trust`,
// VLIBC_TRUST_ROOT or VLIBC_TRUST_EFFECTIVE_USER): where others can put names beside it, a file that
// is not one to believe is read as no file at all, -1 with 0x0900 as a missing one. The same answers
// and failure records otherwise.
int32_t VLIBCFileGetKeyValueToBelieve(const char *path, int32_t trust, const char *key, char *buffer,
                                      int32_t size, int32_t flags);

// VLIBCFileGetKeyValue on a stream the caller opened (a descriptor it has already judged, where a
// second open by name could meet another file), read from its position to its end: the same
// answers, without 0x0900. The stream stays open.
int32_t VLIBCStreamGetKeyValue(FILE *fp, const char *key, char *buffer, int32_t size, int32_t flags);

// 1 when the key's value equals `expected` without regard to case, `defaultValue` when the key has no
// value, 0 otherwise and when the file cannot be read.
int32_t VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected,
                               uint32_t defaultValue);

// Sets `key` to `value` with `format` (null: "%s=%s\n"; it receives the key, then the value),
// rewriting the file atomically (temporary file beside it, fsync, rename). 1 on success, -1 on failure.
// An empty key is refused; so is a symbolic link at the path where others may write the directory.
int32_t VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);

// 1 when the line (not a comment) holds `key`. Cuts `line` at its first key-ending '='.
int32_t VLIBCFileLineKeyMatch(char *line, const char *key);

// 1 when the raw line of `length` bytes is a section header "[name]" (trailing whitespace allowed).
int32_t VLIBCFileLineIsSection(const char *line, size_t length);

// Appends the name of every "[name]" section header to *ppList (which may be replaced when it
// grows). The list's item count; -1 on failure.
int32_t VLIBCFileEnumSection(const char *path, VLIBSzList **ppList);

// Reads key/value pairs split at the first of `separators` into *ppHash: all of them, or with a
// non-empty `keys` list only the first occurrence of each listed key. The hash's item count (0 for a
// NULL hash that nothing was set into); -1.
int32_t VLIBCFileGetKeys(const char *path, const VLIBSzList *keys, VLIBSzHash **ppHash,
                         const char *separators);

// VLIBCFileGetKeys on a stream the caller opened, likewise (the stream stays open).
int32_t VLIBCStreamGetKeys(FILE *fp, const VLIBSzList *keys, VLIBSzHash **ppHash, const char *separators);

// Reads every "key=value" pair into *ppHash (a later line replaces an earlier value). The hash's
// item count; -1 on failure.
int32_t VLIBCFileGetPair(const char *path, VLIBSzHash **ppHash);

// Rewrites the file atomically: lines whose key is in `remove` are dropped, the first line of each
// key in `set` gets the new value, keys of `set` not met are appended. Keys handled are taken out of
// the hashes. The number of lines dropped, replaced and appended; -1 on failure. An empty key in `set`
// is refused; so is a symbolic link at the path where others may write the directory.
int32_t VLIBCFileSetKeys(const char *path, VLIBSzHash *set, VLIBSzHash *remove, const char *format);
