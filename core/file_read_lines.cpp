/*
 * Appends a file's text to a list the caller already made, one fgets piece per item, each keeping
 * its newline. Items appended before a failure stay in the list.
 */
#include <cstdio>
#include <memory>

#include "core_internal.h"
#include "keyvalue_internal.h"

int32_t VLIBCFileReadLines(const char *path, VLIBSzList **ppList)
{
    if (path == nullptr || ppList == nullptr || *ppList == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    std::unique_ptr<FILE, vlibc::FileCloser> fp(std::fopen(path, "re"));
    if (!fp) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    // Pieces of at most 1023 bytes: a longer line is split over several items.
    char piece[1024];
    while (std::fgets(piece, sizeof piece, fp.get()) != nullptr) {
        if (VLIBCSzListAppend(ppList, piece) < 0) {
            return -1;
        }
    }
    // fgets returns null both at end of file and on a read error; only ferror tells them apart.
    return std::ferror(fp.get()) != 0 ? -1 : 0;
}
