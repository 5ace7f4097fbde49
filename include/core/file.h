// File helpers: error log append, regular-file test, touch, directory listing, line matching,
// reading lines.
#pragma once

#include <cstdint>

// Appends `text` and a newline to the file at `path` (created when missing) and syncs it to disk.
// 0; -1 on failure (0x0D00 null argument, 0x0900 open, 0x0B00 write, flush or close).
int32_t VLIBCErrorLogSet(const char *path, const char *text);

// 1 when `path` names a regular file (symbolic links followed), else 0.
int32_t VLIBCFileIsRegular(const char *path);

// 0 when `path` is a regular file or one was created there (an existing one is left untouched);
// -1 on failure. A symbolic link, FIFO, device or directory at the path is a failure.
int32_t VLIBCFileTouch(const char *path);
