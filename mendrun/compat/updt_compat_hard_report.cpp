/*
 * Turns one texts-file key into a hard "no" finding in the report.
 */
#include <string>

#include "compat_report.h"

void UPDTCompatHardReport(const char *szTextsPath, const char *szKey, const std::string &suffix)
{
    char szText[kcbUpdtCompatText];
    UPDTCompatTextGet(szTextsPath, szKey, szText, sizeof szText);
    // A text that could not be read leaves "<br>" plus the suffix as the reason.
    const std::string reason = UPDTCompatCut(std::string(szText) + "<br>" + suffix, kcchUpdtCompatHardReason);
    UPDTCompatReportWrite("no", reason.c_str());
}
