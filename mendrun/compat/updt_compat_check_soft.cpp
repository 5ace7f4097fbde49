/*
 * The last step of the compatibility report. It lists the enabled packages the new release does
 * not run, adds a full-volume text when the payload of the patch beside the command does not fit,
 * and adds a documents-package text. The parts are joined in that order, cut to 8191 characters
 * and written with "can_continue" = "yes". Any text at all ends the report with 62. A failure of
 * the check itself also answers 62 but writes no verdict.
 */
#include <libgen.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "compat_report.h"
#include "heap.h"
#include "package_room.h"
#include "progress.h"
#include "version.h"

namespace {

// szId names the package's directory under /var/packages; szDisplayName is what the user sees in
// the list item.
struct Package {
    const char *szId;
    const char *szDisplayName;
};

// Enabled packages the new release cannot run yet, and those it will never run.
constexpr Package kIncompatible[] = {{"Marvelcrate", "Marvelcrate"}, {"zNimbo", "zNimbo"}};
constexpr Package kNeverSupported[] = {{"Belltower", "Belltower"},
                                       {"Spreadwell", "Spreadwell"},
                                       {"Tidekeep", "Tide Keep"},
                                       {"Farshelf", "Far Shelf"},
                                       {"Wardgate", "Ward Gate"}};

// Its "version" key gives the documents package's major version.
constexpr char kszDocumentsInfo[] = "/var/packages/Gridleaf/INFO";
// When this file is regular, the documents text is taken from the longer "..._and_replace_cloud"
// key.
constexpr char kszFileSyncInfo[] = "/var/packages/Nimbusport/INFO";

// Each joined item list is cut to this many characters.
constexpr int32_t kcbItems = 2048;

// A package counts as enabled when its "enabled" file is regular; each one becomes an inline HTML
// list item. A failed append only drops that item.
template <size_t N> void AppendEnabled(const Package (&rgPackages)[N], VLIBSzList **ppList)
{
    for (const Package &pkg : rgPackages) {
        const std::string enabled = std::string("/var/packages/") + pkg.szId + "/enabled";
        if (VLIBCFileIsRegular(enabled.c_str()) != 1) {
            continue;
        }
        const std::string item =
            std::string("<li style=\"list-style-position: inside;\">") + pkg.szDisplayName + "</li>";
        if (VLIBCSzListAppend(ppList, item.c_str()) < 0) {
            UPDT_LOG("Failed to append %s to list", item.c_str());
        }
    }
}

// The headings and items of the enabled packages that the new release does not run.
std::string PackagesText(const char *szTextsPath, const VLIBSzList *pIncompatible, const VLIBSzList *pNever)
{
    // No enabled package in either list means no headings at all.
    if (pIncompatible->nItem == 0 && pNever->nItem == 0) {
        return {};
    }
    char szIncompatibleDesc[kcbUpdtCompatText];
    char szNeverDesc[kcbUpdtCompatText];
    UPDTCompatTextGet(szTextsPath, "incompatible_desc", szIncompatibleDesc, sizeof szIncompatibleDesc);
    UPDTCompatTextGet(szTextsPath, "never_support_desc", szNeverDesc, sizeof szNeverDesc);
    // A list too long for its buffer keeps the items joined before the one that did not fit.
    char szIncompatibleItems[kcbItems] = {};
    char szNeverItems[kcbItems] = {};
    // The empty separator joins the items directly, since each is a complete <li> element.
    if (VLIBCSzListDump2Str(pIncompatible, "", szIncompatibleItems, kcbItems) < 0) {
        UPDT_LOG("Failed to dump incompatible list to string");
    }
    if (VLIBCSzListDump2Str(pNever, "", szNeverItems, kcbItems) < 0) {
        UPDT_LOG("Failed to dump never_support list to string");
    }
    std::string text;
    // Each heading appears only with its own items, so a heading never stands alone.
    if (pIncompatible->nItem > 0) {
        text.append(szIncompatibleDesc).append(szIncompatibleItems).append("<br>");
    }
    if (pNever->nItem > 0) {
        text.append(szNeverDesc).append(szNeverItems).append("<br>");
    }
    return text;
}

// Documents packages of major version 1 or 2 must be moved to version 3 before the update.
std::string DocumentsText(const char *szTextsPath)
{
    // No documents package installed, no text.
    if (access(kszDocumentsInfo, F_OK) != 0) {
        return {};
    }
    char szVersion[32] = {};
    // A missing or empty "version" key (0 or less) gives no text rather than a failed check.
    if (VLIBCFileGetKeyValue(kszDocumentsInfo, "version", szVersion, sizeof szVersion, 0) <= 0) {
        UPDT_LOG("Failed to get Deskmere version [0x%04X %s:%d]", VLIBCErrGet(), UPDTCompatErrFile(),
                 VLIBCErrGetLine());
        return {};
    }
    UniqueList fields(VLIBCSzListAlloc(512));
    if (!fields) {
        UPDT_LOG("Failed to allocate memory [0x%04X %s:%d]", VLIBCErrGet(), UPDTCompatErrFile(),
                 VLIBCErrGetLine());
        return {};
    }
    VLIBSzList *pFields = fields.release();
    // Splits the version on '.': "2.4.1" gives the fields "2", "4" and "1".
    const int32_t cFields = VLIBCStrTok(szVersion, ".", &pFields);
    fields.reset(pFields);
    if (cFields < 0) {
        UPDT_LOG("Failed to get Deskmere token from %s. [0x%04X %s:%d]", szVersion, VLIBCErrGet(),
                 UPDTCompatErrFile(), VLIBCErrGetLine());
        return {};
    }
    if (cFields == 0) {
        UPDT_LOG("Failed to get Deskmere version from %s", szVersion);
        return {};
    }
    // The leading decimal number of the first field (0 when there is none), read without the
    // undefined overflow of atoi.
    const long long major = std::strtoll(VLIBCSzListGet(fields.get(), 0), nullptr, 10);
    // Examples: "2.4.1" gives major 2 and a text; "3.0" gives 3 and "beta" gives 0, and both give
    // none.
    if (major == 0 || major > 2) {
        return {};
    }
    char szText[kcbUpdtCompatText];
    UPDTCompatTextGet(szTextsPath,
                      VLIBCFileIsRegular(kszFileSyncInfo) == 1 ? "update_to_deskmere3_and_replace_cloud"
                                                               : "update_to_deskmere3",
                      szText, sizeof szText);
    // An unread text still leaves "<br>", so the finding is still reported.
    return std::string(szText) + "<br>";
}

// A failure of the check itself ends the report with the finding's status.
int SoftCheckFailed()
{
    UPDT_LOG("soft check failed");
    return kUPDTCompatStop;
}

} // namespace

int UPDTCompatCheckSoft(const char *szTextsPath, const char *szProgramPath)
{
    UniqueList incompatible(VLIBCSzListAlloc(512));
    if (!incompatible) {
        UPDT_LOG("Failed to allocate list");
        return SoftCheckFailed();
    }
    UniqueList never(VLIBCSzListAlloc(512));
    if (!never) {
        UPDT_LOG("Failed to allocate list");
        return SoftCheckFailed();
    }
    {
        // The append takes the list by address, so ownership is released for the call and taken
        // back afterwards.
        VLIBSzList *pList = incompatible.release();
        AppendEnabled(kIncompatible, &pList);
        incompatible.reset(pList);
        pList = never.release();
        AppendEnabled(kNeverSupported, &pList);
        never.reset(pList);
    }
    const std::string packages = PackagesText(szTextsPath, incompatible.get(), never.get());

    // The patch is the one beside the command.
    UniqueText dup(strdup(szProgramPath != nullptr ? szProgramPath : ""));
    if (!dup) {
        UPDT_LOG("Failed to strdup, err=%m");
        return SoftCheckFailed();
    }
    PATCH_VERSION_INFO patchInfo = {};
    int32_t err = 0;
    // dirname may write into its argument, which is why it works on the copy.
    if (UPDTGetPatchVersionInfo(dirname(dup.get()), &patchInfo, &err) != 0) {
        UPDT_LOG("Failed to get patch info, errorNum = %d", err);
        return SoftCheckFailed();
    }

    std::string fullVolume;
    if (CheckPackageSizeFullVolume(patchInfo.packageextractsize) != 0) {
        char szText[kcbUpdtCompatText];
        UPDTCompatTextGet(szTextsPath, "full_volume_desc", szText, sizeof szText);
        fullVolume = std::string(szText) + "<br>";
    }

    // Example: an enabled incompatible package plus a too-small volume gives
    // "<heading><li>...</li><br><full-volume text><br>".
    const std::string reason =
        UPDTCompatCut(packages + fullVolume + DocumentsText(szTextsPath), kcchUpdtCompatLongReason);
    // "yes" is written even with an empty reason, which then marks a clean pass.
    UPDTCompatReportWrite("yes", reason.c_str());
    // Any finding stops with 62, although the verdict lets the update continue.
    if (!reason.empty()) {
        UPDT_LOG("Inform user or block update flow");
        return kUPDTCompatStop;
    }
    return 0;
}
