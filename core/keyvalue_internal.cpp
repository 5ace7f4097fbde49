#include "keyvalue_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vlibc {

bool LineReader::Next()
{
    len_ = getline(&buf_, &cap_, fp_);
    return len_ >= 0;
}

std::string_view TrimSpace(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\n\r";
    size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

std::string_view LineKeyText(std::string_view line)
{
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(start);
    return line.substr(0, line.find('='));
}

bool LineValueText(std::string_view line, std::string_view &value)
{
    size_t start = line.find_first_not_of('=');
    if (start == std::string_view::npos) {
        return false;
    }
    size_t eq = line.find('=', start);
    if (eq == std::string_view::npos) {
        return false;
    }
    value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\n') {
        value.remove_suffix(1);
    }
    return true;
}

bool LineHoldsKey(std::string_view line, std::string_view key)
{
    if (!line.empty() && (line.front() == '#' || line.front() == ';')) {
        return false;
    }
    return TrimSpace(LineKeyText(line)) == key;
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

int WriteFormatted(FILE *fp, const char *format, const char *key, const char *value)
{
    // The line format is the caller's own constant ("%s=%s\n", "%s=\"%s\"\n"), never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return std::fprintf(fp, format, key, value);
#pragma GCC diagnostic pop
}

namespace {

FILE *OpenOldFile(const char *path, int extraFlags)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return fp;
}

} // namespace

uint32_t OpenOldRegularFile(const char *path, std::unique_ptr<FILE, FileCloser> &old, struct stat &st,
                            bool &shared, SharedRefusal &refusal)
{
    refusal = SharedRefusal::kNone;
    // In root's own directories a link is root's own doing and is followed as ever; elsewhere it
    // would hand the rewrite another file's content, owner and mode.
    shared = VLIBCFileDirWritableByOthers(path) == 1;
    old.reset(OpenOldFile(path, shared ? O_NOFOLLOW : 0));
    if (!old) {
        if (errno == ENOENT) {
            return 0;
        }
        struct stat link {};
        if (shared && errno == ELOOP && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
            refusal = SharedRefusal::kLink;
        }
        return VLIB_ERR_OPEN;
    }
    if (fstat(fileno(old.get()), &st) != 0) {
        return VLIB_ERR_STAT;
    }
    // A directory, FIFO or device is no file to rewrite anywhere; where others put names it is one
    // someone planted, and the refusal says so.
    if (!S_ISREG(st.st_mode)) {
        refusal = shared ? SharedRefusal::kNotTrusted : SharedRefusal::kNone;
        old.reset();
        return VLIB_ERR_OPEN;
    }
    // Rewriting another user's file would hand it root's content, or give the new file his owner
    // and mode; one others may write or hold by a second name is not the file it seems either.
    if (shared && VLIBCFileStatTrusted(&st, VLIBC_TRUST_EFFECTIVE_USER) != 1) {
        refusal = SharedRefusal::kNotTrusted;
        old.reset();
        return VLIB_ERR_OPEN;
    }
    return 0;
}

void LogSharedRefusal(const char *source, int line, const char *path, SharedRefusal refusal,
                      const struct stat &st)
{
    // A planted name is met at every rewrite of the file: one line a path and kind of refusal says
    // it, and another kind planted there later is named all the same.
    static PathsLogged logged;
    if (refusal == SharedRefusal::kLink) {
        if (logged.First(path, {VLIBC_REFUSED_LINK})) {
            VLIBCSyslogEscaped(LOG_ERR,
                               "%s:%d %s is a symbolic link in a directory others can write, not followed",
                               source, line, path);
        }
    } else if (refusal == SharedRefusal::kNotTrusted) {
        char szWhy[VLIBC_TRUST_REASON_SIZE];
        VLIBCFileStatReason(&st, VLIBC_TRUST_EFFECTIVE_USER, szWhy, sizeof szWhy);
        if (logged.First(path, {VLIBCFileStatRefusal(&st, VLIBC_TRUST_EFFECTIVE_USER)})) {
            VLIBCSyslogEscaped(
                LOG_ERR,
                "%s:%d %s in a directory others can write is not a file of root's or the running user's "
                "that only its owner may write, with one name (%s): not rewritten",
                source, line, path, szWhy);
        }
    }
}

mode_t CurrentUmask()
{
    // The program runs in a single thread, so the short change is seen by nobody.
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

TempFile::~TempFile()
{
    if (fp_ != nullptr) {
        std::fclose(fp_);
    }
    if (!committed_ && !path_.empty()) {
        unlink(path_.c_str());
    }
}

bool TempFile::Create(const char *target)
{
    std::string name = std::string(target) + ".XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    path_ = std::move(name);
    fp_ = fdopen(fd, "w");
    if (fp_ == nullptr) {
        close(fd);
        return false;
    }
    return true;
}

bool TempFile::Finish(bool setOwner, uid_t uid, gid_t gid, mode_t mode)
{
    int fd = fileno(fp_);
    bool ok = std::fflush(fp_) == 0 && fsync(fd) == 0 && (!setOwner || fchown(fd, uid, gid) == 0) &&
              fchmod(fd, mode & 07777) == 0;
    // fclose frees the stream even when it fails, so the stream is gone either way.
    int closed = std::fclose(fp_);
    fp_ = nullptr;
    return ok && closed == 0;
}

bool TempFile::Commit(const char *target)
{
    if (rename(path_.c_str(), target) != 0) {
        return false;
    }
    committed_ = true;
    // The new name is on disk only once its directory is: a power cut after a reported success
    // must not bring the old file back.
    return VLIBCDirFlush(VLIBCPathDirPart(target).c_str()) == 0;
}

} // namespace vlibc
