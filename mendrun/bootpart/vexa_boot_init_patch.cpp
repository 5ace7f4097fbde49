/*
 * Decides, for each patch row, whether its image is installed and how many bytes the partition's
 * file will take. A file present in the current directory is marked for update with its allocated
 * size. A missing optional file keeps the installed copy's size, or 0 when none is installed. A
 * missing required file, or any failed stat, fails the whole call.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "boot_partition.h"
#include "progress.h"

namespace {

// What the file takes on its file system, as the partition's room is counted.
uint32_t AllocatedBytes(const struct stat &st)
{
    // st_blocks counts 512-byte units whatever the block size, so 8 blocks give 4096 bytes.
    return static_cast<uint32_t>(static_cast<uint64_t>(st.st_blocks) * 512);
}

} // namespace

int VEXABootInitPatch(PATCH_INFO *pRows, int32_t cRows)
{
    // A null array with zero rows passes and returns 0.
    if (pRows == nullptr && cRows > 0) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    for (int32_t i = 0; i < cRows; ++i) {
        PATCH_INFO &row = pRows[i];
        struct stat st {};
        if (access(row.szFileName, F_OK) != 0) {
            row.fNeedUpdate = 0;
            if (row.fRequired) {
                UPDT_LOG("Lake of %s for upgrade", row.szFileName);
                return -1;
            }
            // The image stays as installed; its length is what the partition holds now.
            const std::string installed = std::string(kszVexaBootMount) + "/" + row.szFileName;
            if (stat(installed.c_str(), &st) == 0) {
                row.ulImgLen = AllocatedBytes(st);
            } else if (errno == ENOENT) {
                // No installed copy either, so the row takes no room.
                row.ulImgLen = 0;
            } else {
                UPDT_LOG("Failed to stat file %s", installed.c_str());
                return -1;
            }
            continue;
        }
        if (stat(row.szFileName, &st) != 0) {
            VLIBCSyslogEscaped(LOG_ERR, "%s(%d): failed to stat file %s", __func__, __LINE__, row.szFileName);
            return -1;
        }
        row.fNeedUpdate = 1;
        row.ulImgLen = AllocatedBytes(st);
    }
    return 0;
}
