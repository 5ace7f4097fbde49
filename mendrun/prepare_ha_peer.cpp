#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// The script is rewritten by root in /tmp: a link put in its place must not make sed read another
// file into it, nor rsync send that file to the peer.
bool HandleAisIsLinkOrSpecial()
{
    struct stat st {};
    if (lstat(kszHandleAis, &st) != 0) {
        return false; // a missing script is sed's to report
    }
    return !S_ISREG(st.st_mode);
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

    // Only a failed fork or a killed sed stops here; sed's own exit status (also 255 when it cannot be
    // executed) is not looked at: it is 0 also when no line matched.
    if (HandleAisIsLinkOrSpecial() ||
        VLIBCExec("/bin/sed", "-i", "--", UPDTHookHandlerSedExpression().c_str(), kszHandleAis) < 0) {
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
