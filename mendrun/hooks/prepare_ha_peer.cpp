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
#include "update_run.h"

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

// Whether the edited script holds the branch as whole lines: sed exits 0 also when no line of the
// script matched its address, and then nothing was inserted. The script lies in /tmp, so a link
// put in its place is not followed.
bool HandleAisHasBranch()
{
    const int fd = open(kszHandleAis, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> fp(fdopen(fd, "r"), std::fclose);
    if (fp == nullptr) {
        close(fd);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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

    // Root edits the script and the peer runs it: one that others could have written, or a link to
    // another file, is neither edited nor sent. A script without the branch afterwards (sed failed,
    // or no line matched) must not be sent either, nor the peer told to run a branch it lacks.
    if (!UpdtPatchProgramOwnedByRoot(kszHandleAis) ||
        VLIBCExec("/bin/sed", "-i", "--", UPDTHookHandlerSedExpression().c_str(), kszHandleAis) != 0 ||
        !HandleAisHasBranch()) {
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
