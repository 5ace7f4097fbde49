#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core.h"
#include "patch_fingerprint.h"
#include "platform.h"
#include "post_actions.h"
#include "progress.h"

namespace {

// A directory, not a file: the system-migration copy lists the patch's regular files, and this is
// none of the patch's own. Its entries are empty files named "<patch fingerprint>.<payload>".
constexpr char kszRecordDir[] = ".mendrun-moved";

std::string RecordDir(const char *szPatchDir)
{
    return std::string(szPatchDir) + "/" + kszRecordDir;
}

struct DirCloser {
    void operator()(DIR *pDir) const { closedir(pDir); }
};

// Entries of another patch go: they would only mislead a later run.
void RemoveOtherPatches(const std::string &dir, const std::string &prefix)
{
    std::unique_ptr<DIR, DirCloser> pDir(opendir(dir.c_str()));
    const struct dirent *pEnt;
    while (pDir && (pEnt = readdir(pDir.get())) != nullptr) {
        if (pEnt->d_name[0] != '.' && std::strncmp(pEnt->d_name, prefix.c_str(), prefix.size()) != 0) {
            (void)unlinkat(dirfd(pDir.get()), pEnt->d_name, 0);
        }
    }
}

} // namespace

int32_t UPDTPatchMoveRecord(const char *szPatchDir, const char *szSource)
{
    const std::string dir = RecordDir(szPatchDir);
    const bool fMade = mkdir(dir.c_str(), 0700) == 0;
    // Only a directory of root's that only root may write is believed later: one made by someone
    // else in a patch directory others may write could name payloads this patch never moved.
    if (!VLIBCDirIsTrusted(dir.c_str())) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("fail to record the move of %s in %s: %s", szSource, dir.c_str(),
                 VLIBCDirPathReason(dir.c_str(), szWhy, sizeof szWhy));
        return -1;
    }
    const std::string prefix = UPDTPatchFingerprint(szPatchDir) + ".";
    RemoveOtherPatches(dir, prefix);
    const std::string entry = dir + "/" + prefix + szSource;
    VLIBFd fd(open(entry.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The entry is on the disk before the payload leaves the patch.
    if (!fd || VLIBCDirFlush(dir.c_str()) != 0 || (fMade && VLIBCDirFlush(szPatchDir) != 0)) {
        UPDT_LOG("fail to record the move of %s in %s [%m]", szSource, dir.c_str());
        return -1;
    }
    return 0;
}

int32_t UPDTPatchMoveRecorded(const char *szPatchDir, const char *szSource)
{
    if (szPatchDir == nullptr || szPatchDir[0] == '\0') {
        return 0;
    }
    const std::string dir = RecordDir(szPatchDir);
    if (!VLIBCDirIsTrusted(dir.c_str())) {
        return 0;
    }
    const std::string entry = dir + "/" + UPDTPatchFingerprint(szPatchDir) + "." + szSource;
    struct stat st {};
    return lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() ? 1 : 0;
}
