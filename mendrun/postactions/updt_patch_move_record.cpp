#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core.h"
#include "patch_fingerprint.h"
#include "platform.h"
#include "post_actions.h"
#include "progress.h"

namespace {

// A directory, not a file: the system-migration copy lists the patch's regular files, and this is
// none of the patch's own. Its entries are files named "<patch fingerprint>.<payload>", each
// holding what identifies the payload it notes.
constexpr char kszRecordDir[] = ".mendrun-moved";

std::string RecordDir(const char *szPatchDir)
{
    return std::string(szPatchDir) + "/" + kszRecordDir;
}

// Removes the entries of the record directory `dir` whose name does not begin with `prefix`.
void RemoveOtherEntries(const std::string &dir, const std::string &prefix)
{
    VLIBDir pDir(opendir(dir.c_str()));
    if (!pDir) {
        return;
    }
    const struct dirent *pEnt;
    while ((pEnt = readdir(pDir.get())) != nullptr) {
        if (std::strcmp(pEnt->d_name, ".") == 0 || std::strcmp(pEnt->d_name, "..") == 0 ||
            std::strncmp(pEnt->d_name, prefix.c_str(), prefix.size()) == 0) {
            continue;
        }
        (void)unlinkat(dirfd(pDir.get()), pEnt->d_name, 0);
    }
}

// A regular file or a real directory: what a payload is. A link could lead anywhere, and nothing
// else keeps what identifies a payload.
bool FileOrDirectory(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// Root's own, and only root may write it. The link count is no part of it: a second name gives no
// handle on a file only root may write, and a patch unpacked from a tarball, or linked to from
// elsewhere on its volume, has one.
bool OwnedAndWritableOnlyByRoot(const struct stat &st)
{
    return S_ISREG(st.st_mode) ? (VLIBCFileStatRefusal(&st, VLIBC_TRUST_ROOT) & ~VLIBC_REFUSED_NAMES) == 0
                               : S_ISDIR(st.st_mode) && VLIBCDirStatTrusted(&st) == 1;
}

const char *WhyNotOwnedAndWritableOnlyByRoot(const struct stat &st, char *szWhy, size_t cchWhy)
{
    if (S_ISDIR(st.st_mode)) {
        return VLIBCDirStatReason(&st, szWhy, cchWhy);
    }
    struct stat oneName = st;
    oneName.st_nlink = 1;
    return VLIBCFileStatReason(&oneName, VLIBC_TRUST_ROOT, szWhy, cchWhy);
}

// What stands at the product's name szTarget, or leaves the patch for it, can be vouched for by
// what identifies it. Where only root may put names beside the product, only a run of the update
// put or renamed anything there, and a rename keeps whatever owner and modes the patch's unpacking
// gave it (a build user's tarball, umask 002): they say nothing about who chose it. Where others
// may put names, it must be root's own that only root may write, or another user could have made
// it or change it later.
bool Vouchable(const struct stat &st, const char *szTarget)
{
    return FileOrDirectory(st) &&
           (VLIBCFileDirWritableByOthers(szTarget) != 1 || OwnedAndWritableOnlyByRoot(st));
}

// What a rename(2) and a copy with "cp -a" both keep of a payload: its kind, a file's size and
// its modification time. An earlier or later update's product at the same name differs in them.
struct Identity {
    char kind = 0; // 'f' a regular file, 'd' a directory
    int64_t size = 0;
    int64_t sec = 0;
    int64_t nsec = 0;
};

Identity IdentityOf(const struct stat &st)
{
    Identity id;
    id.kind = S_ISDIR(st.st_mode) ? 'd' : 'f';
    id.size = id.kind == 'f' ? static_cast<int64_t>(st.st_size) : 0;
    id.sec = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.nsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return id;
}

// A file system that keeps whole seconds only gives a copy no fraction of a second.
bool SameIdentity(const Identity &recorded, const Identity &standing)
{
    return recorded.kind == standing.kind && recorded.size == standing.size && recorded.sec == standing.sec &&
           (recorded.nsec == standing.nsec || standing.nsec == 0);
}

// The identity an entry holds; false when it is no entry this run wrote (not root's own file, not
// whole).
bool ReadEntry(const std::string &entry, Identity *pId)
{
    VLIBFd fd(open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        return false;
    }
    char sz[128] = {};
    const ssize_t cb = read(fd.get(), sz, sizeof sz - 1);
    if (cb <= 0 || sz[cb - 1] != '\n') {
        return false;
    }
    char kind = 0;
    if (std::sscanf(sz, "%c %" SCNd64 " %" SCNd64 " %" SCNd64, &kind, &pId->size, &pId->sec, &pId->nsec) !=
            4 ||
        (kind != 'f' && kind != 'd')) {
        return false;
    }
    pId->kind = kind;
    return true;
}

// Writes the entry whole and flushes its bytes: false (errno set) when it could not.
bool WriteEntry(const std::string &entry, const Identity &id)
{
    VLIBFd fd(open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return false;
    }
    char sz[128];
    const int cch = std::snprintf(sz, sizeof sz, "%c %" PRId64 " %" PRId64 " %" PRId64 "\n", id.kind, id.size,
                                  id.sec, id.nsec);
    const ssize_t cb = write(fd.get(), sz, static_cast<size_t>(cch));
    if (cb != cch) {
        if (cb >= 0) {
            errno = ENOSPC;
        }
        return false;
    }
    return fsync(fd.get()) == 0;
}

} // namespace

int32_t UPDTPatchMoveRecord(const char *szPatchDir, const char *szSource, const char *szTarget)
{
    const std::string source = std::string(szPatchDir) + "/" + szSource;
    const std::string dir = RecordDir(szPatchDir);
    // A payload that no later run could vouch for once it stands on the volume is not moved at
    // all: its entry would never be believed, and a cut would leave it unclaimed.
    struct stat st {};
    if (lstat(source.c_str(), &st) != 0) {
        UPDT_LOG("fail to record the move of %s in %s [%m]", szSource, dir.c_str());
        return -1;
    }
    if (!Vouchable(st, szTarget)) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("fail to record the move of %s in %s: %s is not root's own that only root may write (%s)",
                 szSource, dir.c_str(), source.c_str(),
                 WhyNotOwnedAndWritableOnlyByRoot(st, szWhy, sizeof szWhy));
        return -1;
    }
    const bool fMade = mkdir(dir.c_str(), 0700) == 0;
    // Only a directory of root's that only root may write is believed later, or has anything in it
    // removed: one made by someone else in a patch directory others may write is his, and could
    // name payloads this patch never moved.
    if (!VLIBCDirIsTrusted(dir.c_str())) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("fail to record the move of %s in %s: %s", szSource, dir.c_str(),
                 VLIBCDirPathReason(dir.c_str(), szWhy, sizeof szWhy));
        return -1;
    }
    const std::string prefix = UPDTPatchFingerprint(szPatchDir) + ".";
    // Entries of another patch go: they would only mislead a later run. This patch's own stay, also
    // after the update completed: a later run of it that fails must put its payloads back.
    RemoveOtherEntries(dir, prefix);
    const std::string entry = dir + "/" + prefix + szSource;
    // The entry is on the disk, bytes and name, before the payload leaves the patch.
    if (!WriteEntry(entry, IdentityOf(st)) || VLIBCDirFlush(dir.c_str()) != 0 ||
        (fMade && VLIBCDirFlush(szPatchDir) != 0)) {
        UPDT_LOG("fail to record the move of %s in %s [%m]", szSource, dir.c_str());
        // No part of an entry is left for a later run to puzzle over; the payload stays.
        (void)unlink(entry.c_str());
        if (fMade) {
            (void)rmdir(dir.c_str());
        }
        return -1;
    }
    return 0;
}

int32_t UPDTPatchMoveRecorded(const char *szPatchDir, const char *szSource, const char *szTarget)
{
    if (szPatchDir == nullptr || szPatchDir[0] == '\0') {
        return 0;
    }
    const std::string dir = RecordDir(szPatchDir);
    if (!VLIBCDirIsTrusted(dir.c_str())) {
        return 0;
    }
    Identity recorded;
    if (!ReadEntry(dir + "/" + UPDTPatchFingerprint(szPatchDir) + "." + szSource, &recorded)) {
        return 0;
    }
    struct stat st {};
    if (lstat(szTarget, &st) != 0) {
        return 0;
    }
    if (!Vouchable(st, szTarget)) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        UPDT_LOG("%s is not taken for the %s this patch moved: not root's own that only root may write (%s)",
                 szTarget, szSource, WhyNotOwnedAndWritableOnlyByRoot(st, szWhy, sizeof szWhy));
        return 0;
    }
    if (!SameIdentity(recorded, IdentityOf(st))) {
        UPDT_LOG("%s is not taken for the %s this patch moved: another one stands there", szTarget, szSource);
        return 0;
    }
    return 1;
}
