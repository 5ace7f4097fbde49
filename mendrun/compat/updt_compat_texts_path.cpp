#include <cstring>

#include "compat_report.h"

int UPDTCompatTextsPath(const char *szProgramDir, const char *szLanguage, std::string *pPath)
{
    if (szProgramDir == nullptr || szLanguage == nullptr || pPath == nullptr) {
        return -1;
    }
    // The language comes from the command line and becomes one directory name under "texts": a
    // separator or a parent reference would let it pick any file on the system as the texts file.
    if (szLanguage[0] == '\0' || std::strcmp(szLanguage, ".") == 0 ||
        std::strchr(szLanguage, '/') != nullptr || std::strstr(szLanguage, "..") != nullptr) {
        return -1;
    }
    *pPath = std::string(szProgramDir) + "/texts/" + szLanguage + "/strings";
    return 0;
}
