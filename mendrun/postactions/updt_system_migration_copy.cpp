#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core.h"
#include "execute.h"
#include "platform.h"
#include "post_actions.h"
#include "progress.h"

namespace {

constexpr char kszRootMount[] = "/tmpRoot";
constexpr char kszMigrationDir[] = "/.vexa/patch";
constexpr int32_t kcPatchFiles = 32;

// Logs, without a verdict, whether the system partition seems to have room for the copy.
void CheckRoom(const struct statfs &fs, char (*rgszFiles)[kcbVexaPatchFileSlot], int32_t count)
{
    int64_t balance = static_cast<int64_t>(fs.f_bsize) * static_cast<int64_t>(fs.f_bavail);
    for (int32_t i = 0; i < count; ++i) {
        struct stat st {};
        if (stat(rgszFiles[i], &st) != 0) {
            UPDT_LOG("can't stat file %s", rgszFiles[i]);
            return;
        }
        balance -= static_cast<int64_t>(st.st_blocks) * 512;
    }
    if (balance < 0) {
        UPDT_LOG("not enough space.");
    }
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

// The lines of the patch's list that pin szName: those whose name field is the name, in any case.
// Like grep, 0 when some were found, 1 when none, 2 when the list cannot be read.
int PickLines(const std::vector<std::string> &list, bool listRead, const char *szName, std::string *pOut)
{
    if (!listRead) {
        return 2;
    }
    int status = 1;
    for (const std::string &line : list) {
        if (!line.empty() && line[0] != '#' && strcasecmp(NameField(line).c_str(), szName) == 0) {
            *pOut += line + "\n";
            status = 0;
        }
    }
    return status;
}

// The list is the copy's seal: the recovery check believes the files it names. It is written under
// a private name beside its place, flushed and renamed there, so that it is whole or absent, never
// empty or half (a half list would vouch for a copy it does not cover), and its name is flushed with
// the directory before the copy counts as done.
bool WriteList(const char *szDest, const std::string &text)
{
    std::string tmp = std::string(szDest) + "/" + kszVexaChecksumList + ".XXXXXX";
    VLIBFd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    bool ok = fchmod(fd.get(), 0644) == 0 &&
              VLIBCProcWrite(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd.get()) == 0;
    ok = close(fd.release()) == 0 && ok;
    const std::string list = std::string(szDest) + "/" + kszVexaChecksumList;
    if (!ok || rename(tmp.c_str(), list.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    if (VLIBCDirFlush(szDest) == 0) {
        return true;
    }
    // A copy that fails has no seal, not even one that may not last.
    unlink(list.c_str());
    return false;
}

// The copied files reach the disk before the list that vouches for them is written: the system
// partition may be the running root, whose unmount writes nothing out.
bool FlushCopies(const char *szDest)
{
    if (VLIBCFileSystemFlush(szDest) != 0) {
        UPDT_LOG("fail to flush image files to %s [%m]", szDest);
        return false;
    }
    return true;
}

// Steps after the mount; "/tmpRoot" is unmounted by the caller whatever happens here.
bool CopyToMountedRoot(char (*rgszFiles)[kcbVexaPatchFileSlot], int32_t count)
{
    char szDest[1024];
    std::snprintf(szDest, sizeof szDest, "%s%s", kszRootMount, kszMigrationDir);

    struct statfs fs {};
    if (statfs(kszRootMount, &fs) != 0) {
        UPDT_LOG("failed to statfs %s", kszRootMount);
        UPDT_LOG("not enough space for backup vexa image.");
        return false;
    }
    CheckRoom(fs, rgszFiles, count);

    int32_t status = VLIBCExec("/bin/rm", "-rf", "--", szDest);
    if (status != 0) {
        UPDT_LOG("fail to clear vexa boot folder (%s). WEXITSTATUS()=%d", szDest, status);
    }
    status = VLIBCProcExecl("/bin/mkdir", VLIB_FORK_FLAGS_DEFAULT, "-p", "-m", "0755", "--", szDest, nullptr);
    if (status != 0) {
        UPDT_LOG("fail to create vexa boot folder (%s). WEXITSTATUS()=%d", szDest, status);
        UPDT_LOG("fail to make vexa boot folder (%s).", szDest);
        return false;
    }

    // The new list is gathered in memory: no temporary file in /tmp that a link could redirect.
    std::vector<std::string> list;
    std::ifstream in(kszVexaChecksumList);
    const bool listRead = in.is_open();
    for (std::string line; std::getline(in, line);) {
        list.push_back(line);
    }
    const bool listOk = listRead && !in.bad();

    std::string picked;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        status =
            VLIBCProcExecl("/bin/cp", VLIB_FORK_FLAGS_KEEP_CWD, "-f", "--", rgszFiles[i], szDest, nullptr);
        if (status != 0) {
            UPDT_LOG("fail to backup image files. file(%s), to path(%s)", rgszFiles[i], szDest);
            ok = false;
            break;
        }
        status = PickLines(list, listOk, rgszFiles[i], &picked);
        if (status != 0) {
            UPDT_LOG("failed to get checksum, file(%s), Error[%d]", rgszFiles[i], status);
            ok = false;
        }
    }
    if (ok && count > 0) {
        ok = FlushCopies(szDest);
    }
    if (ok && (count == 0 || !WriteList(szDest, picked))) {
        // Without a list the recovery check can use, the copy is no recovery patch at all.
        UPDT_LOG("failed to update recover patch checksum");
        ok = false;
    }
    if (!ok) {
        UPDT_LOG("fail to back up image to %s", szDest);
        return false;
    }
    UPDT_LOG("successfully backup image for System Migration in path (%s).", szDest);
    return true;
}

} // namespace

int32_t UPDTSystemMigrationCopy()
{
    char rgszFiles[kcPatchFiles][kcbVexaPatchFileSlot];
    int32_t count = 0;
    bool ok = false;
    if (VEXASystemPatchFileGet(".", rgszFiles, sizeof rgszFiles, &count) < 0) {
        UPDT_LOG("fail to get system patch file names");
    } else {
        char szDev[32];
        VEXADiskSysDevicePathGet(szDev, sizeof szDev);
        if (UPDTMountRootPartition(szDev) != 0) {
            UPDT_LOG("fail to mount root partition at %s", kszRootMount);
        } else {
            ok = CopyToMountedRoot(rgszFiles, count);
        }
    }
    UPDTUnmount(kszRootMount);
    return ok ? 0 : -1;
}
