// Helpers shared by the raw-flash backup, patching and rollback.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/fd.h"
#include "patch_info.h"

namespace updt {

// Reads until cb bytes arrived, the end of the file or an error: the count read, or -1 (errno set).
int64_t ReadFull(int fd, uint8_t *p, uint64_t cb);

// A directory record's name: at most 16 bytes, NUL-terminated only when shorter.
std::string RecordName(const char (&name)[16]);

// The patch directory: the current directory of the update run.
std::string PatchDir();

// The backups of the flash: "b@ckup" in the patch directory, and in it the dump of the partition
// a directory record names ("mtd_" and the record's name).
std::string BackupDir();
std::string DumpPath(const char (&name)[16]);

// True when the dump is a regular file of `size` bytes, the whole partition it was taken of.
bool DumpIsWhole(const std::string &path, uint64_t size);

// How many blocks of cbBlock bytes cb bytes take.
inline uint64_t BlocksFor(uint64_t cb, uint32_t cbBlock)
{
    return (cb + cbBlock - 1) / cbBlock;
}

// A row whose partition stays as it is: start, size and length from its directory record, its
// balance in blocks of gEraseBlockSize, nothing to write.
void FillFromRecord(PATCH_INFO &row, const FIS_DIR_ENTRY &rec);

// Runs a program that writes the flash with its argument vector (no shell), the text `szShown`
// standing for it in the failure message: 0 when it exits with 0, else -1 (logged). It starts with
// the stop signals ignored (an ignore survives exec): it writes under the run's hold, and a
// shutdown's SIGTERM to every process must not cut it half way and leave a partition half written.
int RunFlashWriter(const char *szShown, const char *szPath, const char *szArg1 = nullptr,
                   const char *szArg2 = nullptr, const char *szArg3 = nullptr, const char *szArg4 = nullptr);

// Writes all cb bytes: false on an error (errno set).
bool WriteFull(int fd, const uint8_t *p, uint64_t cb);

// Copies the whole device into the file szDump, created anew, and syncs it: the backup is the only
// copy of what the flash held once the erase starts. 0, or the errno of the first failure.
int DumpDevice(const char *szDevice, const char *szDump);

// The completion record of the backup ("complete" in backupDir): the patch's fingerprint and, for
// each directory record dumped, its flash start, size, data length and name. Written under a
// private name, flushed, renamed into place and the directory flushed, once every dump is whole
// and on the disk. True when it is.
bool BackupRecordWrite(const std::string &backupDir, const FIS_DIR_ENTRY *pEntries, int32_t cEntries);

// True when backupDir holds the completion record of this patch for the records given, believed
// only as root's own file in root's own directory that only root may write, and each record's
// dump there is root's own regular file of the size recorded. *pRecorded then gets the recorded
// records, in the order of pEntries: the directory as it was when the dumps were taken.
bool BackupRecordRead(const std::string &backupDir, const FIS_DIR_ENTRY *pEntries, int32_t cEntries,
                      std::vector<FIS_DIR_ENTRY> *pRecorded);

// Removes the backup directory: its completion record first, flushed, then the rest (RemoveTree).
// 0, or the errno of the first failure.
int RemoveBackup(const char *szBackupDir);

// Removes what szPath names, a whole directory tree included, as "rm -rf" does: links are removed,
// never followed. 0 (also when nothing is there), or the errno of the first failure.
int RemoveTree(const char *szPath);

// Reads exactly cb bytes from the start of the file or device: true on success.
bool ReadExactly(const char *szPath, uint64_t cb, std::vector<uint8_t> &out);

// True when the first bytes of the device equal `data`.
bool DeviceHolds(const char *szDevice, const std::vector<uint8_t> &data);

// Unlocks and erases the whole device, writes `data` at its start and reads it back: true when the
// device then holds it.
bool WriteBack(const char *szDevice, const std::vector<uint8_t> &data);

} // namespace updt
