// What the command tells whoever drives an update: the progress line, the message for the user,
// the update log, and the prefix every message of the command carries in the system log.
#pragma once

#include <sys/types.h>
#include <syslog.h>

#include <cstdint>

#include "core/log.h"

// Every message of the command goes to the system log at error priority, prefixed with the
// source-file name and line, so a report can be traced back to the statement that wrote it.
#define UPDT_LOG(fmt, ...)                                                                                   \
    VLIBCSyslogEscaped(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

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
// In a directory others may write (the progress and message files live in /tmp), the name is first
// taken for a file of the running user's own (VLIBCFileClaimOwn): made when free, replaced when
// another user's stands there; the run's own file is written in place.
// 0 written; -1 the file cannot be opened or created, or is not a regular file, or, in a directory
// others may write, could not be made the running user's own; -2 the lock was not obtained (with
// bRetry: after 21 attempts); -3 the text could not be written.
int UPDTFileWriteLocked(const char *szPath, const char *szText, int bRetry);

// VLIBCFileSetKeyValue on one of the update's own files in /tmp (the message file, the compatibility
// report), taken with VLIBCFileClaimOwn first. A name the claim could not take (logged) is left to
// the writer's own rule, which refuses what it does not trust: -1 then, with the writer's record.
int32_t UpdtOwnFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue,
                               const char *szFormat);

// Appends "<local time>\t<text>" to the update log; a null text writes nothing.
void UPDTUpdateLogWrite(const char *szText);
