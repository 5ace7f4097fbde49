// Shared pieces of the key=value readers and rewriters. None of these records a failure: the
// exported operation records its own code with its own file name and line.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core_internal.h"

namespace vlibc {

// Closes a stdio stream on scope exit.
struct FileCloser {
    void operator()(FILE *fp) const
    {
        if (fp != nullptr) {
            std::fclose(fp);
        }
    }
};

// Frees the list a variable points to when the scope ends; the variable may be pointed at a
// replacement block meanwhile (growth), which is then the one freed.
class ListGuard {
  public:
    explicit ListGuard(VLIBSzList *&list) : list_(list) {}
    ~ListGuard() { VLIBCSzListFree(list_); }
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;

  private:
    VLIBSzList *&list_;
};

// Reads a stream line by line with a growing buffer, so lines have no length limit.
class LineReader {
  public:
    explicit LineReader(FILE *fp) : fp_(fp) {}
    ~LineReader() { std::free(buf_); }
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // False at end of file or on a read error (Failed() tells them apart).
    bool Next();
    // The line as read, newline included when it had one.
    std::string_view Raw() const { return {buf_, static_cast<size_t>(len_)}; }
    // The line as a C string sees it: up to its first NUL byte.
    std::string_view Text() const { return std::string_view(buf_); }
    char *Data() { return buf_; }
    bool Failed() const { return std::ferror(fp_) != 0; }

  private:
    FILE *fp_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    ssize_t len_ = 0;
};

// Blanks, tabs, CR and LF off both ends, then one pair of enclosing double quotes.
std::string_view TrimSpace(std::string_view text);

// The key text of a line (leading '=' skipped, up to the next '='), not yet trimmed.
std::string_view LineKeyText(std::string_view line);

// Whether the line has a '=' after its key; `value` then gets the text after it, newline dropped.
bool LineValueText(std::string_view line, std::string_view &value);

// Whether the line holds `key` as the readers see it (comments never do).
bool LineHoldsKey(std::string_view line, std::string_view key);

// Whether a key or value would break the line structure of the file it is written to.
bool HasLineBreak(std::string_view text);

// fprintf with the caller's line format, which receives the key and then the value.
int WriteFormatted(FILE *fp, const char *format, const char *key, const char *value);

// Why a rewrite in a directory others can write (the sticky /tmp, a directory of another user's)
// leaves the file alone; the caller logs it.
enum class SharedRefusal {
    kNone,
    kLink,       // a symbolic link at the path: someone else's, not followed
    kNotTrusted, // a file another user made, one others may write or reach by a second name, or no
                 // regular file at all (a directory, a FIFO)
};

// Opens the existing file of a rewrite for reading (close-on-exec; a FIFO planted at the path, in
// /tmp anyone can, does not block: the open does not wait for a writer) and reads its status into `st`.
// Returns 0 with `old` open, or 0 with `old` empty when no file exists (only then may a new one be created);
// otherwise the failure code for the caller to record: VLIB_ERR_OPEN when it cannot be opened or is
// not a regular file (a directory, FIFO or device at the path is left alone), VLIB_ERR_STAT when
// its status cannot be read.
// Where others may write the file's directory, a symbolic link at the path is not followed, and a
// regular file is rewritten only when the process may believe it (VLIBCFileStatTrusted: root's or
// the process's own, no group or other write bit, one name): otherwise, and for any file there that
// is not a regular one, VLIB_ERR_OPEN with `refusal` saying why, for the caller to log. `shared` tells the
// caller what was found of the directory.
uint32_t OpenOldRegularFile(const char *path, std::unique_ptr<FILE, FileCloser> &old, struct stat &st,
                            bool &shared, SharedRefusal &refusal);

// Logs a refusal of OpenOldRegularFile with the caller's source name and line, and why (from `st`,
// the status OpenOldRegularFile read), once per path in a process; nothing for kNone.
void LogSharedRefusal(const char *source, int line, const char *path, SharedRefusal refusal,
                      const struct stat &st);

// A new file written beside `target` and moved over it in one rename once complete and on disk.
// Until Commit succeeds the destructor removes it, so no failure leaves a temporary file behind.
class TempFile {
  public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // Makes "<target>.XXXXXX" (mkstemp, close-on-exec) and opens it as a stream; false on failure.
    bool Create(const char *target);
    FILE *Stream() const { return fp_; }
    // Flush, fsync, owner and group (when `setOwner`), permission bits, close; false on failure.
    bool Finish(bool setOwner, uid_t uid, gid_t gid, mode_t mode);
    // Moves the finished file over `target` and flushes its directory; false when either fails
    // (after a failed flush the new file stands at `target`).
    bool Commit(const char *target);

  private:
    std::string path_;
    FILE *fp_ = nullptr;
    bool committed_ = false;
};

} // namespace vlibc
