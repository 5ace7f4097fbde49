#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "boot_partition.h"
#include "boot_partition_internal.h"
#include "core.h"
#include "platform.h"
#include "progress.h"
#include "rawflash_internal.h"
#include "version.h"

namespace {

// The patch's checksum list, read once: its lines, or nothing when it cannot be read.
struct PatchList {
    bool read = false;
    std::vector<std::string> lines;
};

PatchList ReadPatchList()
{
    PatchList list;
    std::ifstream in(kszVexaChecksumList);
    if (!in.is_open()) {
        return list;
    }
    for (std::string line; std::getline(in, line);) {
        list.lines.push_back(line);
    }
    list.read = !in.bad();
    return list;
}

// The name field of a list line (its third), or an empty text.
std::string NameField(const std::string &line)
{
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 3; ++i) {
        if (!(fields >> field)) {
            return {};
        }
    }
    return field;
}

// The lines that pin the partition's file: those whose name field is exactly the partition name,
// in any case. A pattern match would also take lines of other files whose names merely contain it.
std::string PickLines(const PatchList &list, const char *szPartName)
{
    std::string picked;
    for (const std::string &line : list.lines) {
        if (!line.empty() && line[0] != '#' && strcasecmp(NameField(line).c_str(), szPartName) == 0) {
            picked += line + "\n";
        }
    }
    return picked;
}

// Owns the temporary list: its descriptor while it is written, its name until the install ends.
class TmpList {
  public:
    TmpList() { std::memcpy(szPath_, kszVexaBootTmpListTemplate, sizeof szPath_); }
    TmpList(const TmpList &) = delete;
    TmpList &operator=(const TmpList &) = delete;
    ~TmpList()
    {
        Close();
        if (created_) {
            unlink(szPath_);
        }
    }

    // A fresh file under a private name. It is readable by all, as the partition's list it is
    // copied to has always been.
    bool Create()
    {
        fd_ = mkostemp(szPath_, O_CLOEXEC);
        created_ = fd_ >= 0;
        return created_ && fchmod(fd_, 0644) == 0;
    }
    // The file's name once created.
    const char *Path() const { return szPath_; }
    bool Append(const std::string &text)
    {
        return VLIBCProcWrite(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    bool Close()
    {
        if (fd_ < 0) {
            return true;
        }
        bool ok = fsync(fd_) == 0;
        ok = close(fd_) == 0 && ok;
        fd_ = -1;
        return ok;
    }

  private:
    char szPath_[sizeof kszVexaBootTmpListTemplate];
    int fd_ = -1;
    bool created_ = false;
};

// The size of the file at szPath, or more than any partition holds when it cannot be had (the copy
// then fails on its own).
uint64_t SizeOf(const char *szPath)
{
    struct stat st {};
    return stat(szPath, &st) == 0 ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
}

// Whether every file of the install can be written whole beside its target before it replaces it:
// the rows' images in order, then the list.
bool PrivateCopiesFit(const PATCH_INFO *pRows, int32_t cRows, const PatchList *pList)
{
    std::vector<VexaBootCopy> copies;
    uint64_t cbList = 0;
    for (int32_t i = 0; i < cRows; ++i) {
        if (pRows[i].fNeedUpdate) {
            copies.push_back(
                {SizeOf(pRows[i].szFileName), std::string(kszVexaBootMount) + "/" + pRows[i].szFileName});
            cbList += pList != nullptr ? PickLines(*pList, pRows[i].szPartName).size() : 0;
        }
    }
    if (pList != nullptr) {
        copies.push_back({cbList, std::string(kszVexaBootMount) + "/" + kszVexaChecksumList});
    }
    return VEXABootRoomForPrivateCopies(copies);
}

// Writes out what the partition was given in place, so that its list is never on disk before the
// images it pins.
bool FlushPartition()
{
    return VLIBCFileSystemFlush(kszVexaBootMount) == 0;
}

} // namespace

int VEXABootInstallPatch(const PATCH_INFO *pRows, int32_t cRows, int fSmallUpdate)
{
    if (pRows == nullptr && cRows > 0) {
        UPDT_LOG("bad parameters");
        return -1;
    }
    // The records are not used beyond this check: a patch or system without them is no base for
    // writing boot images.
    int32_t errCode = -1;
    SYS_VERSION_INFO sysInfo{};
    if (UPDTGetSysVersionInfo("/", &sysInfo, &errCode) != 0) {
        UPDT_LOG("Failed to get sys (/) info");
        return errCode;
    }
    const std::string patchDir = updt::PatchDir();
    PATCH_VERSION_INFO patchInfo{};
    if (UPDTGetPatchVersionInfo(patchDir.c_str(), &patchInfo, &errCode) != 0) {
        UPDT_LOG("Failed to get patch (%s) info", patchDir.c_str());
        return errCode;
    }

    TmpList tmp;
    PatchList list;
    if (!fSmallUpdate) {
        list = ReadPatchList();
        if (!tmp.Create()) {
            UPDT_LOG("Fail to create %s [%m]", tmp.Path());
            return -1;
        }
    }
    // The list's private name for this install, as the commands below name it.
    const char *const kszVexaBootTmpList = tmp.Path();

    // What a cut install left under a private name only takes room.
    for (int32_t i = 0; i < cRows; ++i) {
        VEXABootRemoveLeftCopies(kszVexaBootMount, pRows[i].szFileName);
        VEXABootRemoveLeftCopies(kszVexaBootMount, pRows[i].szPartName);
    }
    VEXABootRemoveLeftCopies(kszVexaBootMount, kszVexaChecksumList);
    // Where the partition has the room, a file is replaced whole or not at all, so a cut leaves
    // each one old or new. Where it has not, and for a file that a link or a second name leads to,
    // the files are overwritten in place, as a copy always could: the backup, on disk before this,
    // is then the whole old copy for the restore and for a retry.
    const bool fPrivate = PrivateCopiesFit(pRows, cRows, fSmallUpdate ? nullptr : &list);
    UPDT_LOG("%s: images are %s", kszVexaBootMount,
             fPrivate ? "written beside their targets and renamed over them" : "overwritten in place");
    // Set once a file was overwritten in place: the partition is then flushed before the list.
    bool fInPlace = false;

    for (int32_t i = 0; i < cRows; ++i) {
        const PATCH_INFO &row = pRows[i];
        if (!row.fNeedUpdate) {
            continue;
        }
        if (!fSmallUpdate) {
            const std::string shown = std::string("/bin/grep -i ") + row.szPartName + " " +
                                      kszVexaChecksumList + " >> " + kszVexaBootTmpList;
            const std::string picked = list.read ? PickLines(list, row.szPartName) : std::string();
            if (picked.empty() || !tmp.Append(picked)) {
                UPDT_LOG("Fail to get checksum. [%s]", shown.c_str());
                return -1;
            }
            UPDT_LOG("checksum generated by [%s]", shown.c_str());
        }
        UPDT_LOG("file [%s] is being copied to [%s]", row.szFileName, kszVexaBootMount);
        // The image file is named relative to the patch directory, the current one. The copy
        // runs under the run's hold: a shutdown's stop signal must not cut the kernel in half.
        const std::string target = std::string(kszVexaBootMount) + "/" + row.szFileName;
        int ret = fPrivate ? VEXABootReplaceFile(row.szFileName, target) : -1;
        if (ret != 0) {
            if (fPrivate) {
                UPDT_LOG("%s is overwritten in place", target.c_str());
            }
            fInPlace = true;
            ret = VLIBCProcExecl("/bin/cp", VLIB_FORK_FLAGS_KEEP_CWD | VLIB_FORK_IGNORE_STOP, "-f", "--",
                                 row.szFileName, kszVexaBootMount, nullptr);
        }
        if (ret != 0) {
            UPDT_LOG("fail to install patch.");
            return -1;
        }
        UPDT_LOG("file [%s/%s] process done.", kszVexaBootMount, row.szFileName);
    }

    // A small update keeps the partition's list as it was.
    if (!fSmallUpdate) {
        const std::string target = std::string(kszVexaBootMount) + "/" + kszVexaChecksumList;
        const std::string shown = std::string("/bin/cp -f ") + kszVexaBootTmpList + " " + target;
        int ret = -1;
        if (!tmp.Close() || (fInPlace && !FlushPartition())) {
            // The list is not known whole, or the images it pins not on disk: nothing is copied.
        } else {
            ret = fPrivate ? VEXABootReplaceFile(kszVexaBootTmpList, target) : -1;
            if (ret != 0 && fPrivate) {
                UPDT_LOG("%s is overwritten in place", target.c_str());
            }
            if (ret != 0 && (fInPlace || FlushPartition())) {
                ret = VLIBCProcExecl("/bin/cp", VLIB_FORK_FLAGS_DEFAULT | VLIB_FORK_IGNORE_STOP, "-f", "--",
                                     kszVexaBootTmpList, target.c_str(), nullptr);
            }
        }
        if (ret != 0) {
            UPDT_LOG("Cmd [%s] fail, ret = %d [%m]", shown.c_str(), ret);
            return -1;
        }
        UPDT_LOG("checksum file updated by [%s]", shown.c_str());
    }

    const int ret = VLIBCExec("/bin/sync");
    if (ret != 0) {
        UPDT_LOG("Cmd [%s] fail, ret = %d", "/bin/sync", ret);
        return -1;
    }
    return 0;
}
