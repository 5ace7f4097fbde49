// The compatibility report of "mendrun -p": whether the patch beside the command may be installed
// on the running system, and why not, written for whoever drives the update into the report file
// as "can_continue" and "reason" (HTML fragments in the user's language).
//
// The checks run in a fixed order. A hard finding writes "can_continue" = "no" with its reason and
// ends the report; the soft checks at the end write "can_continue" = "yes" with whatever they found.
// Every step answers 0 to go on or kUPDTCompatStop to end the report with that status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core.h"

inline constexpr char kszUpdtReportFile[] = "/tmp/customized_reason";

// The report's exit status for any finding, hard or soft, and for any failure of the report itself.
inline constexpr int kUPDTCompatStop = 62;

// A text of the texts file: at most 511 characters (a longer one is not read).
inline constexpr size_t kcbUpdtCompatText = 512;

// 0 when nothing was found (or this is a cluster node without the active role, where the report
// is not made at all), else 62. Reads the program path and the language of the settings.
int UPDTCheckCompatibility();

// The texts file "<program's directory>/texts/<language>/strings" into *pPath: 0, or -1 when the
// language code is no plain directory name (empty, ".", or holding '/' or ".."), so that it could
// name a file outside its own texts directory.
int UPDTCompatTextsPath(const char *szProgramDir, const char *szLanguage, std::string *pPath);

// Reads the text of szKey into szBuf. A text that cannot be read (no file, no key, too long) is
// logged and left empty: the finding it belongs to is still reported.
void UPDTCompatTextGet(const char *szTextsPath, const char *szKey, char *szBuf, size_t cbBuf);

// A template of the texts file with its one "%s" replaced by szValue, cut to cbOut - 1 characters.
// Only the first "%s" is replaced and every other character is copied as it stands: the template is
// outside input and is never handed to a formatting function.
void UPDTCompatTemplateFill(const char *szTemplate, const char *szValue, char *szOut, size_t cbOut);

// Writes "can_continue" and "reason" into the report file; failures are logged only.
void UPDTCompatReportWrite(const char *szCanContinue, const char *szReason);

// Reports a hard finding: "can_continue" = "no" with the text of szKey, "<br>" and suffix as the
// reason, cut to kcchUpdtCompatHardReason characters.
void UPDTCompatHardReport(const char *szTextsPath, const char *szKey, const std::string &suffix);

// The release a system of this version (major * 100 + minor) and build number must first reach.
const char *UPDTCompatReleaseGet(int32_t version, int32_t buildnumber);

// The hard checks, in the report's order.
int UPDTCompatCheckRelease(const char *szTextsPath);    // the running release is too old
int UPDTCompatCheckIscsiRoom(const char *szTextsPath);  // a nearly full volume holds iSCSI LUNs
int UPDTCompatCheckHaLdap(const char *szTextsPath);     // LDAP server on a cluster
int UPDTCompatCheckHaPackages(const char *szTextsPath); // packages a cluster cannot keep
int UPDTCompatCheckSystemDr(const char *szTextsPath);   // system disaster recovery runs

// The soft checks and the final verdict: enabled packages that the new release does not run, room
// for the package payload, the documents package's major version. Reads the patch record of the
// program's directory.
int UPDTCompatCheckSoft(const char *szTextsPath, const char *szProgramPath);

// Texts longer than their limit are cut: the reports' buffers are fixed in size.
inline constexpr size_t kcchUpdtCompatHardReason = 511;  // reason of a hard finding
inline constexpr size_t kcchUpdtCompatLongReason = 8191; // reason of the release check and the soft checks
inline std::string UPDTCompatCut(std::string text, size_t cchMax)
{
    if (text.size() > cchMax) {
        text.resize(cchMax);
    }
    return text;
}

// The failure record's source file for a log line; the record may hold none.
inline const char *UPDTCompatErrFile()
{
    const char *szFile = VLIBCErrGetFile();
    return szFile != nullptr ? szFile : "";
}
