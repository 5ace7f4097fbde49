#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "boot_partition_internal.h"
#include "core.h"
#include "fnv1a.h"
#include "progress.h"

namespace {

// The list's first word, before the patch's fingerprint.
constexpr char kszPatchTag[] = "patch";

// "<size> <hash>" of a regular file of root's that only root may write, with one name, "-" when nothing stands at the path,
// empty when something else does or it cannot be read. The hash is FNV-1a (64 bits) of its bytes.
std::string Entry(const std::string &path)
{
    const VLIBFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        struct stat st {};
        return lstat(path.c_str(), &st) != 0 && errno == ENOENT ? "-" : "";
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || VLIBCFileStatTrusted(&st, VLIBC_TRUST_ROOT) != 1) {
        return "";
    }
    uint64_t hash = kUpdtFnv1aBasis;
    uint64_t cb = 0;
    if (!UPDTFnv1aFile(fd.get(), &hash, &cb)) {
        return "";
    }
    char sz[48];
    std::snprintf(sz, sizeof sz, "%" PRIu64 " %016" PRIx64, cb, hash);
    return sz;
}

} // namespace

bool VEXABootBackupListWrite(const std::string &dir, const std::vector<std::string> &names,
                             const std::string &fingerprint)
{
    std::string text = std::string(kszPatchTag) + " " + fingerprint + "\n";
    for (const std::string &name : names) {
        const std::string entry = Entry(dir + "/" + name);
        if (entry.empty()) {
            UPDT_LOG("cannot read the backup [%s/%s]", dir.c_str(), name.c_str());
            return false;
        }
        text += name + " " + entry + "\n";
    }
    VEXABootRemoveLeftCopies(dir, kszVexaBootBackupList);
    const std::string list = dir + "/" + kszVexaBootBackupList;
    std::string tmp = VEXABootPrivateTemplate(list);
    const VLIBFd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        UPDT_LOG("cannot create %s [%m]", tmp.c_str());
        return false;
    }
    // One flush of the volume takes the saved files, the list and their names to the disk; only
    // then does the list take its name, and the backup count as whole for a later run.
    const bool ok = VLIBCProcWrite(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    VLIBCFileSystemFlush(dir.c_str()) == 0 && rename(tmp.c_str(), list.c_str()) == 0;
    if (!ok) {
        UPDT_LOG("cannot write %s to disk [%m]", list.c_str());
        unlink(tmp.c_str());
        return false;
    }
    if (VLIBCDirFlush(dir.c_str()) != 0) {
        UPDT_LOG("cannot write %s to disk [%m]", list.c_str());
        return false;
    }
    return true;
}

bool VEXABootBackupListVerifies(const std::string &dir, const std::vector<std::string> &names,
                                const std::string &fingerprint)
{
    const std::string list = dir + "/" + kszVexaBootBackupList;
    const VLIBFd fd(open(list.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || VLIBCFileStatTrusted(&st, VLIBC_TRUST_ROOT) != 1) {
        return false;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    std::istringstream lines(text);
    std::string line;
    if (n < 0 || !std::getline(lines, line) || line != std::string(kszPatchTag) + " " + fingerprint) {
        return false;
    }
    std::map<std::string, std::string> listed;
    while (std::getline(lines, line)) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos ||
            !listed.emplace(line.substr(0, blank), line.substr(blank + 1)).second) {
            return false;
        }
    }
    if (listed.size() != names.size()) {
        return false;
    }
    for (const std::string &name : names) {
        const auto it = listed.find(name);
        if (it == listed.end() || Entry(dir + "/" + name) != it->second) {
            return false;
        }
    }
    return true;
}
