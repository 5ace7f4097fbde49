// File helpers: error log append, regular-file and marker tests, touch, directory listing, line matching,
// reading lines, the directory part of a path, a copy that replaces a file whole.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/list.h"

// Appends `text` and a newline to the file at `path` (created when missing) and syncs it to disk.
// 0; -1 on failure (0x0D00 null argument, 0x0900 open, 0x0B00 write, flush or close).
int32_t VLIBCErrorLogSet(const char *path, const char *text);

// 1 when `path` names a regular file (symbolic links followed), else 0.
int32_t VLIBCFileIsRegular(const char *path);

// 1 when `path` is a marker file this system can believe (VLIBCFileIsTrusted for root's files): a
// regular file owned by root with no group or other write bit and one name, the path itself and not
// a symbolic link to one. Anything else, or nothing, is 0.
int32_t VLIBCFileIsRootMarker(const char *path);

// 0 when `path` is a regular file or one was created there (an existing one is left untouched);
// -1 on failure. A symbolic link, FIFO, device or directory at the path is a failure.
int32_t VLIBCFileTouch(const char *path);

// Flags of VLIBCFileEnumDir and VLIBCFileLineMatch (one set; each reads its own bits).
inline constexpr int32_t VLIBC_FILE_MATCH_START = 0x2;   // the pattern stands at the line's start
inline constexpr int32_t VLIBC_FILE_MATCH_END = 0x4;     // the pattern stands at the line's end
inline constexpr int32_t VLIBC_FILE_ENUM_DIR = 0x40;     // list directories
inline constexpr int32_t VLIBC_FILE_ENUM_REGULAR = 0x80; // list regular files
inline constexpr int32_t VLIBC_FILE_MATCH_CASE = 0x400;  // compare the upper-cased forms

// Appends to *ppList the names of the entries of `dir` that pass the type flags and, when given, match
// `pattern` (VLIBCFileLineMatch). The list's item count; -1 on failure.
int32_t VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBSzList **ppList, int32_t flags);

// 1 when `line` (not a comment) holds `pattern` as the flags ask, else 0.
int32_t VLIBCFileLineMatch(const char *line, const char *pattern, int32_t flags);

// Appends each line of the file to *ppList (newline kept; a line over 1023 bytes gives several
// items). 0; -1 on failure.
int32_t VLIBCFileReadLines(const char *path, VLIBSzList **ppList);

// The directory that holds the last name of `path`: the text before its last '/', "/" for a name in
// the root directory, "." for a name without '/' (the working directory). The last name itself is
// what follows that '/' (so "a/b/" gives "a/b", whose last name is empty).
std::string VLIBCPathDirPart(std::string_view path);

// Replaces `szDst` by a copy of `szSrc` so that `szDst` names, at every instant, the old file or the
// whole new one: the bytes go into a private file beside it ("<szDst>.XXXXXX"), which takes the
// owner, group and permission bits of *pAttr, is flushed to disk, and only then is renamed over
// `szDst`; the directory is flushed after. A symbolic link at `szDst` is replaced, not followed.
// 0; -1 on failure (0x0D00 null argument, 0x0900 open, 0x0A00 read, 0x0B00 write, attributes or
// flush, 0x2800 rename): before the rename the private file is removed and `szDst` is untouched;
// only a directory that cannot be flushed fails after it (the new file then stands at `szDst`).
int32_t VLIBCFileCopyReplace(const char *szSrc, const char *szDst, const struct stat *pAttr);

// VLIBCFileCopyReplace with the private file made from szTemplate (a path in szDst's directory
// ending in "XXXXXX", as mkostemp takes it), for a caller that must tell what a cut copy left from
// others' files by its name.
int32_t VLIBCFileCopyReplaceVia(const char *szSrc, const char *szDst, const char *szTemplate,
                                const struct stat *pAttr);

// Writes the directory szDir's own entries out to disk (fsync of the directory), so that a name
// given or taken away in it outlasts a power cut: 0, or -1 with errno of the open or the flush.
int32_t VLIBCDirFlush(const char *szDir);

// Writes out the whole file system that holds the directory szDir (syncfs): its files' data and its
// directories' entries, for a step that must follow only once all of them outlast a power cut. 0, or
// -1 with errno of the open or the flush.
int32_t VLIBCFileSystemFlush(const char *szDir);
