#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

// "/bin/mv -f -- <from> <to>", names as arguments, never through a shell: 0 when it succeeded.
int32_t Mv(const char *szFrom, const char *szTo)
{
    return VLIBCProcExecl("/bin/mv", VLIB_FORK_FLAGS_KEEP_CWD, "-f", "--", szFrom, szTo, nullptr);
}

} // namespace

int32_t UPDTVolumeMove(const char *szFrom, const char *szTo)
{
    if (szFrom == nullptr || szTo == nullptr) {
        return -1;
    }
    const std::string to(szTo);
    const std::string dir = VLIBCPathDirPart(to);
    const std::string name = to.substr(to.rfind('/') + 1); // npos + 1 is 0: no '/', the whole path
    // Where another user may rename names on the way to the target, what was moved could be
    // swapped for his under the name the run goes on to use: nothing is moved there.
    char szWhy[512];
    if (VLIBCDirPathRenamableByOthers(dir.c_str(), szWhy, sizeof szWhy) == 1) {
        UPDT_LOG("refuse to move %s to %s: %s", szFrom, szTo, szWhy);
        return -1;
    }
    if (VLIBCFileDirWritableByOthers(szTo) != 1) {
        return Mv(szFrom, szTo);
    }
    // Where others may put names, mv would take the file into a directory planted at the target's
    // name, or copy it across file systems under a name planted meanwhile. It goes into a
    // directory of this run's own beside the target instead, and takes the name in one rename(2):
    // a planted link or file is replaced, a planted directory refuses it.
    std::string stage = dir + "/.mendrun.XXXXXX";
    std::vector<char> szStage(stage.begin(), stage.end());
    szStage.push_back('\0');
    if (mkdtemp(szStage.data()) == nullptr) {
        return -1;
    }
    stage = szStage.data();
    const std::string staged = stage + "/" + name;
    int32_t ret = Mv(szFrom, staged.c_str());
    if (ret == 0 && rename(staged.c_str(), szTo) != 0) {
        // The patch stays whole: what could not take the name goes back where it came from.
        (void)Mv(staged.c_str(), szFrom);
        ret = -1;
    }
    if (rmdir(stage.c_str()) != 0) {
        (void)VLIBCExec("/bin/rm", "-rf", "--", stage.c_str());
    }
    return ret;
}
