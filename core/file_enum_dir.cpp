#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core_internal.h"

int32_t VLIBCFileEnumDir(const char *dir, const char *pattern, VLIBSzList **ppList, int32_t flags)
{
    if (dir == nullptr || ppList == nullptr || *ppList == nullptr || flags < 0) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    VLIBDir stream(opendir(dir));
    if (!stream) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    // Neither type asked for means both.
    if ((flags & (VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REGULAR)) == 0) {
        flags |= VLIBC_FILE_ENUM_DIR | VLIBC_FILE_ENUM_REGULAR;
    }
    while (const dirent *entry = readdir(stream.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        char path[4096];
        int n = std::snprintf(path, sizeof path, "%s/%s", dir, entry->d_name);
        struct stat st {};
        // A path too long to name the entry must not stat some other file; links are followed.
        if (n < 0 || static_cast<size_t>(n) >= sizeof path || stat(path, &st) != 0) {
            continue;
        }
        bool wanted = (S_ISDIR(st.st_mode) && (flags & VLIBC_FILE_ENUM_DIR) != 0) ||
                      (S_ISREG(st.st_mode) && (flags & VLIBC_FILE_ENUM_REGULAR) != 0);
        if (!wanted || (pattern != nullptr && VLIBCFileLineMatch(entry->d_name, pattern, flags) == 0)) {
            continue;
        }
        // A name that cannot be added is left out; the count tells the caller what was listed.
        VLIBCSzListAppend(ppList, entry->d_name);
    }
    return (*ppList)->nItem;
}
