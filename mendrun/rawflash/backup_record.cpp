// The completion record of the raw flash's backup: what tells a later run that the dumps beside it
// are whole and were taken of the flash before this patch wrote anything.
#include "rawflash_internal.h"

#include "core.h"
#include "patch_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace updt {

namespace {

// Never a dump's name: those begin with "mtd_".
constexpr char kszRecordName[] = "complete";
// A record of six partitions takes a few hundred bytes; anything far larger is none of ours.
constexpr size_t kcbRecordMax = 64 << 10;

std::string RecordPath(const std::string &backupDir)
{
    return backupDir + "/" + kszRecordName;
}

std::string RecordText(const std::string &fingerprint, const FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    std::string text = "patch " + fingerprint + "\n";
    for (int32_t i = 0; i < cEntries; ++i) {
        char sz[64];
        std::snprintf(sz, sizeof sz, "dump %08" PRIX32 " %08" PRIX32 " %08" PRIX32 " ",
                      pEntries[i].flash_base, pEntries[i].size, pEntries[i].data_length);
        text += sz + RecordName(pEntries[i].name) + "\n";
    }
    return text;
}

// The record's text when it is root's own file in root's own directory that only root may write.
bool ReadRecordText(const std::string &backupDir, std::string *pText)
{
    if (!VLIBCDirIsTrusted(backupDir.c_str())) {
        return false;
    }
    VLIBFd fd(VLIBCFileOpenTrusted(RecordPath(backupDir).c_str(), VLIBC_TRUST_ROOT));
    if (!fd) {
        return false;
    }
    std::string text(kcbRecordMax + 1, '\0');
    const int64_t cb = ReadFull(fd.get(), reinterpret_cast<uint8_t *>(text.data()), text.size());
    if (cb < 0 || static_cast<uint64_t>(cb) > kcbRecordMax) {
        return false;
    }
    text.resize(static_cast<size_t>(cb));
    *pText = std::move(text);
    return true;
}

// One "dump" line: the geometry and the name of the record whose dump it vouches for.
bool ParseDump(const std::string &line, FIS_DIR_ENTRY *pRec)
{
    unsigned int base = 0, size = 0, length = 0;
    int cchHead = 0;
    // Each line is written with fixed widths: 32 bytes before the name, which fills the rest.
    constexpr size_t kcchHead = 32;
    if (std::sscanf(line.c_str(), "dump %8x %8x %8x %n", &base, &size, &length, &cchHead) != 3 ||
        static_cast<size_t>(cchHead) != kcchHead || line.size() <= kcchHead ||
        line.size() - kcchHead > sizeof pRec->name) {
        return false;
    }
    *pRec = FIS_DIR_ENTRY{};
    std::memcpy(pRec->name, line.data() + kcchHead, line.size() - kcchHead);
    pRec->flash_base = base;
    pRec->size = size;
    pRec->data_length = length;
    return true;
}

// A dump that may go back into the flash: root's own regular file with one name, that only root
// may write, of the size the record gives it.
bool DumpIsKept(const std::string &path, uint32_t size)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && VLIBCFileStatTrusted(&st, VLIBC_TRUST_ROOT) == 1 &&
           static_cast<uint64_t>(st.st_size) == size;
}

} // namespace

bool BackupRecordWrite(const std::string &backupDir, const FIS_DIR_ENTRY *pEntries, int32_t cEntries)
{
    const std::string text = RecordText(UPDTPatchFingerprint(PatchDir().c_str()), pEntries, cEntries);
    // Written whole under a private name and renamed: the name "complete" never stands on a
    // record that a cut left half written.
    std::string tmp = backupDir + "/." + kszRecordName + ".XXXXXX";
    VLIBFd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const bool fWritten = WriteFull(fd.get(), reinterpret_cast<const uint8_t *>(text.data()), text.size()) &&
                          fsync(fd.get()) == 0;
    fd.reset();
    if (!fWritten || rename(tmp.c_str(), RecordPath(backupDir).c_str()) != 0) {
        const int err = errno;
        unlink(tmp.c_str());
        errno = err;
        return false;
    }
    return VLIBCDirFlush(backupDir.c_str()) == 0;
}

bool BackupRecordRead(const std::string &backupDir, const FIS_DIR_ENTRY *pEntries, int32_t cEntries,
                      std::vector<FIS_DIR_ENTRY> *pRecorded)
{
    std::string text;
    if (!ReadRecordText(backupDir, &text)) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != "patch " + UPDTPatchFingerprint(PatchDir().c_str())) {
        return false;
    }
    std::vector<FIS_DIR_ENTRY> recorded;
    while (std::getline(in, line)) {
        FIS_DIR_ENTRY rec;
        if (!ParseDump(line, &rec)) {
            return false;
        }
        recorded.push_back(rec);
    }
    // The backup stands for this directory only when it holds a dump of each of its partitions,
    // and of no other.
    if (recorded.size() != static_cast<size_t>(cEntries)) {
        return false;
    }
    std::vector<FIS_DIR_ENTRY> matched;
    for (int32_t i = 0; i < cEntries; ++i) {
        const std::string name = RecordName(pEntries[i].name);
        const FIS_DIR_ENTRY *pRec = nullptr;
        for (const FIS_DIR_ENTRY &rec : recorded) {
            if (RecordName(rec.name) == name) {
                pRec = &rec;
                break;
            }
        }
        if (pRec == nullptr || !DumpIsKept(DumpPath(pEntries[i].name), pRec->size)) {
            return false;
        }
        matched.push_back(*pRec);
    }
    *pRecorded = std::move(matched);
    return true;
}

int RemoveBackup(const char *szBackupDir)
{
    // The record first, and on the disk before any dump goes: a cut while the dumps are removed
    // must not leave it vouching for a backup that is no longer whole. Only a real directory is
    // looked into; a link standing at the name is removed as the link it is.
    VLIBFd dir(open(szBackupDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir) {
        if (unlinkat(dir.get(), kszRecordName, 0) == 0) {
            if (fsync(dir.get()) != 0) {
                return errno;
            }
        } else if (errno != ENOENT) {
            return errno;
        }
    }
    return RemoveTree(szBackupDir);
}

} // namespace updt
