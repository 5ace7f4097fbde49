// What the command tells whoever drives an update: the progress line, the message for the user,
// the update log, and the prefix every message of the command carries in the system log.
#pragma once

#include <sys/types.h>
#include <syslog.h>

#include <cstdint>

// Every message of the command goes to the system log at error priority, prefixed with the
// source-file name and line, so a report can be traced back to the statement that wrote it.
#define UPDT_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

inline constexpr char kszUpdtProgressFile[] = "/tmp/update.progress";
inline constexpr char kszUpdtMessageFile[] = "/tmp/update.message";
inline constexpr char kszUpdtUpdateLog[] = "/var/log/vexaupdate.log";

// Rewrites the progress line "%c:%d:      " (value capped at 100, negative values kept) over the
// start of the progress file. Callers ignore the result: a lost line is replaced by the next one.
int UPDTProgressSet(char chStage, int value);

// True when the last progress line this process wrote, and nothing since, was this stage and value:
// a writer that would only repeat it (the patching advances by chunks far smaller than a percent)
// may leave the file as it is.
bool UpdtProgressRepeats(char chStage, int value);

// Writes "%s=\"%s\"" over the start of the message file, like the progress line.
int UPDTMessageSet(const char *szKey, const char *szValue);

// Writes the text over the start of the file under an exclusive flock, without truncating it.
// In a directory others may write, what stands at the name and is not the running user's own file is
// first replaced by one (UpdtOwnFileClaim); the run's own file is written in place.
// 0 written; -1 the file cannot be opened or created, or is not a regular file, or, in a directory
// others may write, could not be made the running user's own; -2 the lock was not obtained (with
// bRetry: after 21 attempts); -3 the text could not be written.
int UPDTFileWriteLocked(const char *szPath, const char *szText, int bRetry);

// The update's own files in /tmp (the progress and message files, the compatibility report) belong
// to the update, and whoever drives it reads them: where others may put names beside szPath, what
// stands at the name and is no file the run may believe (VLIBCFileStatTrusted with
// VLIBC_TRUST_EFFECTIVE_USER: another user's, one others can write or with a second name, a link, a
// FIFO) is replaced, in one rename(2), by an empty file of the run's own with `mode` less the umask
// and the group and other write bits. A link is replaced, never followed, and nothing of what stood
// there is kept. Logs the name and why. 0 when the name now holds the run's own file or nothing; -1
// when it could not be taken (a directory stands there, or the process may not replace it: logged).
// Where only this user may put names, nothing is looked at: 0.
int UpdtOwnFileClaim(const char *szPath, mode_t mode);

// VLIBCFileSetKeyValue on one of the update's own files, taken with UpdtOwnFileClaim first.
int32_t UpdtOwnFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                               const char *szFormat);

// Appends "<local time>\t<text>" to the update log; a null text writes nothing.
void UPDTUpdateLogWrite(const char *szText);
