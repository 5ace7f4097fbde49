#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core.h"
#include "ha.h"
#include "hook.h"
#include "progress.h"

namespace {
constexpr char kszHATool[] = "/usr/vexa/vexaha/sbin/vexaha";
constexpr char kszTwinholdInfo[] = "/var/packages/Twinhold/INFO";
constexpr char kszHandleAis[] = "/tmp/ha/handle_ais.sh";
constexpr char kszRsyncPasswordOption[] = "--password-file=/hbz/pqnz/elgndv/xae/vylnzjxd/auide.ua";
constexpr char kszMessage[] = "UPDT_PRE";

// One answer of the cluster tool; the stream is closed (and the tool waited for) at scope end.
class ToolAnswer {
  public:
    explicit ToolAnswer(const char *szQuestion) : fp_(VLIBCProcPopen(kszHATool, "r", szQuestion, nullptr)) {}
    ToolAnswer(const ToolAnswer &) = delete;
    ToolAnswer &operator=(const ToolAnswer &) = delete;
    ~ToolAnswer()
    {
        if (fp_ != nullptr) {
            (void)VLIBCProcPclose(fp_);
        }
    }
    FILE *Stream() const { return fp_; }

  private:
    FILE *fp_;
};

constexpr char kszHaDir[] = "/tmp/ha";
constexpr char kszHandleAisName[] = "handle_ais.sh";

// The script in the opened "/tmp/ha", read only when it is root's own with one name (a link put in
// its place is not followed); -1 otherwise, with why in szWhy (VLIBC_TRUST_REASON_SIZE bytes) when
// one is given.
int OpenHandleAis(int dirFd, char *szWhy = nullptr)
{
    char szUnused[VLIBC_TRUST_REASON_SIZE];
    if (szWhy == nullptr) {
        szWhy = szUnused;
    }
    const int fd = openat(dirFd, kszHandleAisName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        struct stat link {};
        const bool isLink = e == ELOOP && fstatat(dirFd, kszHandleAisName, &link, AT_SYMLINK_NOFOLLOW) == 0;
        if (isLink) {
            VLIBCFileStatReason(&link, VLIBC_TRUST_ROOT, szWhy, VLIBC_TRUST_REASON_SIZE);
        } else {
            std::snprintf(szWhy, VLIBC_TRUST_REASON_SIZE, "%s", std::strerror(e));
        }
        return -1;
    }
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (!known || VLIBCFileStatTrusted(&st, VLIBC_TRUST_ROOT) != 1) {
        VLIBCFileStatReason(known ? &st : nullptr, VLIBC_TRUST_ROOT, szWhy, VLIBC_TRUST_REASON_SIZE);
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the edited script holds the branch as whole lines: sed exits 0 also when no line of the
// script matched its address, and then nothing was inserted.
bool HandleAisHasBranch(int dirFd)
{
    const int fd = OpenHandleAis(dirFd);
    if (fd < 0) {
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> fp(fdopen(fd, "r"), std::fclose);
    if (fp == nullptr) {
        close(fd);
        return false;
    }
    std::string text;
    char buf[4096];
    size_t cb;
    while ((cb = std::fread(buf, 1, sizeof buf, fp.get())) > 0) {
        text.append(buf, cb);
    }
    if (std::ferror(fp.get())) {
        return false;
    }
    const std::string &branch = UPDTHookHandlerBranch();
    return text.starts_with(branch) || text.find("\n" + branch) != std::string::npos;
}

// Runs sed on the script by its name inside the opened directory, which the child inherits as its
// working directory: sed's own temporary file and its rename stay in that directory, whatever
// becomes of the path "/tmp/ha" meanwhile. 0 when sed ran and succeeded.
int EditHandleAis(int dirFd)
{
    VLIBFd here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (here.get() < 0 || fchdir(dirFd) != 0) {
        return -1;
    }
    const int status = VLIBCProcExecl("/bin/sed", VLIB_FORK_FLAGS_KEEP_CWD, "-i", "--",
                                      UPDTHookHandlerSedExpression().c_str(), kszHandleAisName, nullptr);
    if (fchdir(here.get()) != 0) {
        return -1;
    }
    return status;
}
} // namespace

int UPDTPrepareHAPeer(void)
{
    // Only the active node of a running cluster prepares its peer.
    if (HAIsRunning() != 1 || HAIsRoleActive() != 1 || access(kszTwinholdInfo, F_OK) == 0) {
        return 0;
    }

    {
        char szStatus[64] = {};
        ToolAnswer answer("--status");
        if (answer.Stream() == nullptr || std::fscanf(answer.Stream(), "%63s\n", szStatus) != 1) {
            UPDT_LOG("Failed to get HA status");
            return -1;
        }
        if (std::strcmp(szStatus, "healthy") != 0) {
            UPDT_LOG("HA is not healthy(%s), skip run pre hook", szStatus);
            return 0;
        }
    }

    char szRemoteName[1024] = {};
    {
        ToolAnswer answer("--remote-name");
        if (answer.Stream() == nullptr || std::fscanf(answer.Stream(), "%1023s", szRemoteName) != 1 ||
            szRemoteName[0] == '\0') {
            UPDT_LOG("Failed to get remote host name");
            return -1;
        }
    }

    // An address that is no host name or IP address is as unusable as none.
    char szTarget[1024] = {};
    {
        char szRemoteIp[1024] = {};
        ToolAnswer answer("--remote-drbdip");
        if (answer.Stream() == nullptr ||
            std::fgets(szRemoteIp, sizeof szRemoteIp, answer.Stream()) == nullptr) {
            UPDT_LOG("Failed to get remote drbd ip");
            return -1;
        }
        szRemoteIp[std::strcspn(szRemoteIp, "\n")] = '\0';
        if (szRemoteIp[0] == '\0' || UPDTHookRsyncTarget(szRemoteIp, szTarget, sizeof szTarget) != 0) {
            UPDT_LOG("Failed to get remote drbd ip");
            return -1;
        }
    }

    // Root edits the script and the peer runs it. "/tmp/ha" lies in /tmp: it is used only when it is
    // root's own real directory that only root may write, so that nobody else can put a script of
    // his, or a link to another file, at the name between the check and the edit or the send. A
    // script that others could have written, a link, or one with a second name is neither edited
    // nor sent. A script without the branch afterwards (sed failed, or no line matched) must not be
    // sent either, nor the peer told to run a branch it lacks.
    const VLIBFd haDir(VLIBCDirOpenTrusted(kszHaDir));
    bool edited = false;
    char szWhy[VLIBC_TRUST_REASON_SIZE] = {};
    if (haDir.get() < 0) {
        UPDT_LOG("refuse to use %s: not a directory of root's that only root may write (%s)", kszHaDir,
                 VLIBCDirPathReason(kszHaDir, szWhy, sizeof szWhy));
    } else if (const VLIBFd script(OpenHandleAis(haDir.get(), szWhy)); script.get() < 0) {
        UPDT_LOG(
            "refuse to run %s: not a regular file owned by root and writable only by it, with one name (%s)",
            kszHandleAis, szWhy);
    } else {
        edited = EditHandleAis(haDir.get()) == 0 && HandleAisHasBranch(haDir.get());
    }
    if (!edited) {
        UPDT_LOG("Failed to sed file: %s", kszHandleAis);
        return -1;
    }

    if (VLIBCProcExecl("/usr/bin/rsync", VLIB_FORK_FLAGS_DEFAULT, "--port=874", "-ltsRcp",
                       kszRsyncPasswordOption, "--", kszHandleAis, szTarget, nullptr) != 0) {
        UPDT_LOG("Failed to sync the updated handle ais file to remote");
        return -1;
    }

    char szNodeOption[1040];
    char szMesgOption[32];
    std::snprintf(szNodeOption, sizeof szNodeOption, "--node=%s", szRemoteName);
    std::snprintf(szMesgOption, sizeof szMesgOption, "--mesg=%s", kszMessage);
    if (VLIBCExec("/bin/crm_node", szNodeOption, szMesgOption) < 0) {
        UPDT_LOG("Failed to send ais to remote");
        return -1;
    }
    return 0;
}
