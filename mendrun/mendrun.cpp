// Entry of the system-update command: reads the options, tells a running system from a network
// installation and hands over to the one mode the command line asks for.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "compat_report.h"
#include "core.h"
#include "hook.h"
#include "progress.h"
#include "recover_check.h"
#include "settings.h"
#include "update_run.h"

namespace {

constexpr char kszOptions[] = "hgxspv:ir:d:a:f:b:k:l:";
constexpr char kszInitrd[] = "/initrd";
constexpr char kszNcqScript[] = "/usr/vexa/etc/rc.d/J30DisableNCQ.sh";

// Arguments longer than their setting's buffer are cut, never overrun it.
template <size_t N> void SetText(char (&szDst)[N], const char *szSrc)
{
    std::snprintf(szDst, N, "%s", szSrc != nullptr ? szSrc : "");
}

// A path that does not fit is refused rather than cut: the cut one would name another directory,
// and the run would check or write there instead of where it was asked to.
template <size_t N> bool SetPath(char (&szDst)[N], const char *szSrc)
{
    if (szSrc == nullptr || std::strlen(szSrc) >= N) {
        return false;
    }
    SetText(szDst, szSrc);
    return true;
}

void PrintUsage()
{
    std::printf("mendrun [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n");
    std::printf(" -g: for group update\n");
    std::printf(" -v: specify an avaible volume for upgrade task.\n");
    std::printf(
        " -x: decompress hda1.tgz to VexaUpgrade.tar, default to mv hda1.tgz to VexaUpgrade.tar.gz\n");
    std::printf(" -d: specify an mendr@n path and check version of system on disk.\n");
    std::printf(" -a: check the recover patch is available or not.\n");
    std::printf(" -k: execute pre/post hook\n");
}

int OptionError()
{
    UPDTProgressSet('A', -21);
    return -1;
}

int InvalidOption(int ch)
{
    UPDT_LOG("mendrun: invalid option [%c]", ch);
    return OptionError();
}

// The modes below arrive with their own work; until then each ends with a clear failure that
// names what was asked of it.
int RunCompatibilityReport()
{
    return UPDTCheckCompatibility();
}

} // namespace

int main(int argc, char *argv[])
{
    gfUpdtEmmcBoot = VLIBCConfKeyIsYes("support_emmc_boot") ? 1 : 0;
    UPDT_LOG("Start of the mendrun...");
    UPDTUpdateLogWrite("Start of the update...");
    SetText(gszUpdtLanguage, "enu");
    SetText(gszUpdtVolume, "/volume1");

    // Each option takes effect when it is met, so a later one overrides an earlier one.
    UPDT_RUN_OPTIONS opt = {};
    int ch;
    while ((ch = getopt(argc, argv, kszOptions)) != -1) {
        switch (ch) {
        case 'h':
            PrintUsage();
            return 0;
        case 'g':
            gfUpdtGroupUpdate = 1;
            if (gfUpdtEmmcBoot) {
                SetText(gszUpdtVolume, "/tmp");
            }
            break;
        case 'x':
            opt.fAlwaysDecompress = 1;
            break;
        case 's':
            opt.fFinalStageS = 1;
            break;
        case 'p':
            opt.fCompatibility = 1;
            if (!SetPath(gszUpdtProgramPath, argc > 0 ? argv[0] : nullptr)) {
                return InvalidOption(ch);
            }
            break;
        case 'v':
            if (!SetPath(gszUpdtVolume, optarg)) {
                return InvalidOption(ch);
            }
            break;
        case 'i':
            opt.fForceMigration = 1;
            break;
        case 'r':
            opt.fSmallUpdate = 1;
            if (!SetPath(gszUpdtVolume, optarg)) {
                return InvalidOption(ch);
            }
            break;
        case 'd':
            opt.fDiskCheck = 1;
            if (!SetPath(gszUpdtVolume, optarg)) {
                return InvalidOption(ch);
            }
            break;
        case 'a':
            opt.fRecoverCheck = 1;
            if (!SetPath(opt.szRootMount, optarg)) {
                return InvalidOption(ch);
            }
            break;
        case 'k':
            if (std::strcmp(optarg, "pre") == 0) {
                opt.fPreHooks = 1;
            } else if (std::strcmp(optarg, "post") == 0) {
                opt.fPostHooks = 1;
            } else {
                UPDT_LOG("mendrun: invalid option for -k [pre/post]");
                return OptionError();
            }
            break;
        case 'l':
            if (optarg[0] != '\0') {
                SetText(gszUpdtLanguage, optarg);
            }
            break;
        default:
            // Unknown letters, -f, -b and missing arguments ('?' from the parser) end here.
            return InvalidOption(ch);
        }
    }

    // The installer's environment has no "/initrd"; a running system has one.
    gfUpdtNetInstall = access(kszInitrd, F_OK) != 0 ? 1 : 0;

    if (gfUpdtNetInstall) {
        // The installer's script; its path is fixed, and it runs from an argument vector.
        if (access(kszNcqScript, F_OK) == 0 && VLIBCExec("/bin/sh", "--", kszNcqScript) == 0) {
            UPDT_LOG("Disable NCQ done");
        }
        if (opt.fDiskCheck) {
            return UPDTCheckDiskVersion(gszUpdtVolume);
        }
        if (opt.fRecoverCheck) {
            return UPDTCheckRecoverPatch(opt.szRootMount);
        }
        return UPDTUpdateRun(opt, argc > 0 ? argv[0] : "");
    }

    if (opt.fDiskCheck) {
        UPDT_LOG("Bad parameters: is network install: %d", gfUpdtNetInstall);
        return -1;
    }
    if (opt.fRecoverCheck) {
        return UPDTCheckRecoverPatch(opt.szRootMount);
    }
    if (opt.fCompatibility) {
        return RunCompatibilityReport();
    }
    if (opt.fPreHooks) {
        return UPDTHookTableRun(1);
    }
    if (opt.fPostHooks) {
        return UPDTHookTableRun(0);
    }
    return UPDTUpdateRun(opt, argc > 0 ? argv[0] : "");
}
