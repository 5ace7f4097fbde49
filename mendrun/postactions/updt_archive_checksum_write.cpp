#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core.h"
#include "heap.h"
#include "platform.h"
#include "post_actions.h"
#include "progress.h"

namespace {

// Goes back to the noted directory when the line is done, also when it failed half-way: the run
// goes on working relative to it.
class ReturnTo {
  public:
    explicit ReturnTo(const char *szDir) : szDir_(szDir) {}
    ReturnTo(const ReturnTo &) = delete;
    ReturnTo &operator=(const ReturnTo &) = delete;
    ~ReturnTo()
    {
        if (armed_ && chdir(szDir_) != 0) {
            UPDT_LOG("Failed to chdir back to %s [%m]", szDir_);
        }
    }
    void Arm() { armed_ = true; }
    bool Return()
    {
        armed_ = false;
        if (chdir(szDir_) != 0) {
            UPDT_LOG("Failed to chdir back to %s [%m]", szDir_);
            return false;
        }
        return true;
    }

  private:
    const char *szDir_;
    bool armed_ = false;
};

// A file made under a private name in a directory, removed unless it was renamed into place.
class NewFile {
  public:
    explicit NewFile(const std::string &dir) : path_(dir + "/" + kszUpdtChecksumTempPrefix + "XXXXXX") {}
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (created_ && !placed_) {
            unlink(path_.c_str());
        }
    }
    bool Create()
    {
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        created_ = fd_ >= 0;
        return created_ && fchmod(fd_, 0644) == 0;
    }
    int Fd() const { return fd_; }
    // Syncs and closes the file and gives it the name szPath, then flushes the directory so that
    // the name, too, is on disk: the line is whole under its name, or the name keeps what it had.
    bool Place(const char *szPath)
    {
        const bool synced = fsync(fd_) == 0;
        const bool closed = close(fd_) == 0 && synced;
        fd_ = -1;
        placed_ = closed && rename(path_.c_str(), szPath) == 0;
        return placed_ && FlushDir();
    }

  private:
    bool FlushDir() const
    {
        return VLIBCDirFlush(VLIBCPathDirPart(path_).c_str()) == 0;
    }

    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool placed_ = false;
};

// The last line the tool prints for the file, without its line feed; empty when it failed.
std::string CksumLine(const char *szName)
{
    FILE *fp = VLIBCProcPopen("/usr/bin/cksum", "r", "-o", "3", "--", szName, nullptr);
    if (fp == nullptr) {
        UPDT_LOG("cksum popen failed!");
        return {};
    }
    std::string last;
    char szLine[256];
    while (VLIBCProcFgets(szLine, sizeof szLine, fp) != nullptr) {
        last = szLine;
    }
    if (!last.empty() && last.back() == '\n') {
        last.pop_back();
    }
    // A tool that failed, or said nothing, gives no line to pin the archive with.
    if (VLIBCProcPclose(fp) != 0 || last.empty()) {
        UPDT_LOG("cksum of %s failed", szName);
        return {};
    }
    return last;
}

bool WriteLine(const char *szTarget)
{
    UniqueText szCwd(getcwd(nullptr, 0));
    if (!szCwd) {
        UPDT_LOG("Failed to getcwd [%m]");
        return false;
    }
    const std::string target(szTarget);
    const std::string dir = VLIBCPathDirPart(target);
    const std::string name = target.substr(target.rfind('/') + 1); // npos + 1 is 0: no '/', the whole path

    ReturnTo back(szCwd.get());
    if (chdir(dir.c_str()) != 0) {
        UPDT_LOG("Failed to chdir [%m]");
        return false;
    }
    back.Arm();
    if (!VLIBCFileIsRegular(szTarget)) {
        UPDT_LOG("%s not exists!", szTarget);
        return false;
    }
    const std::string cksum = CksumLine(name.c_str());
    if (cksum.empty()) {
        return false;
    }
    int32_t position = -1;
    int32_t byteSum = 0;
    int32_t size = 0;
    // The stored field is size plus position: it must stay a 32-bit value.
    if (VEXAQuickChecksum(szTarget, &position, &byteSum, &size) != 0 ||
        int64_t{size} + int64_t{position} > INT32_MAX) {
        UPDT_LOG("Failed to calculate checksum of %s", szTarget);
        return false;
    }
    char szList[4096];
    std::snprintf(szList, sizeof szList, "%s/%s", dir.c_str(), kszVexaChecksumList);
    // The list is written under a private name beside it and takes its name in one rename(2): a
    // link or a file another user planted at "checksum.vexa" on a volume others may write is
    // replaced, never written into.
    NewFile list(dir);
    if (!list.Create()) {
        UPDT_LOG("Failed to open file %s", szList);
        return false;
    }
    char szLine[256];
    const int cch = std::snprintf(szLine, sizeof szLine, "%s %" PRId32 " %" PRId32 "\n", cksum.c_str(),
                                  size + position, byteSum);
    const size_t cbLine = cch < 0 ? 0 : std::min(static_cast<size_t>(cch), sizeof szLine - 1);
    // A line cut short (a full volume) pins nothing: the next start could not verify the archive,
    // and a moved archive has no other copy to repair it from. The list the volume had stays.
    if (VLIBCProcWrite(list.Fd(), szLine, cbLine) != static_cast<ssize_t>(cbLine)) {
        UPDT_LOG("writing unequal bytes to file");
        return false;
    }
    if (!list.Place(szList)) {
        UPDT_LOG("Failed to open file %s", szList);
        return false;
    }
    if (!back.Return()) {
        return false;
    }
    UPDT_LOG("checksum of %s is written", szTarget);
    return true;
}

} // namespace

int32_t UPDTArchiveChecksumWrite(const char *szTarget, const char *szVolume)
{
    if (szTarget != nullptr && WriteLine(szTarget)) {
        return 0;
    }
    UPDT_LOG("Failed to write checksum of %s under %s", szTarget != nullptr ? szTarget : "", szVolume);
    return -1;
}
