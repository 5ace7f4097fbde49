/*
 * Helpers shared by the cluster-manager code: fixed-buffer formatting, running a tool from a
 * literal argument list and waiting, a check on a node's core resources, and the character rule
 * host names pass.
 */
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "crm_internal.h"

namespace hacrm {

void FormatCut(char (&szOut)[1024], const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(szOut, sizeof(szOut), format, ap);
    va_end(ap);
}

int32_t RunWait(std::initializer_list<const char *> args)
{
    // execv never writes the vector; its type only predates const.
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const char *psz : args) {
        argv.push_back(const_cast<char *>(psz));
    }
    // The terminating null is what execv-style calls need; argv[0] is both the program path and
    // argument 0.
    argv.push_back(nullptr);
    return VLIBCProcExecvWait(argv[0], argv.data(), 1);
}

bool CoreResourcesOn(const char *szHost)
{
    for (const char *pszResource : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}) {
        // Any answer but 1, errors included, counts as not running, and asking stops there.
        if (HACrmIsResourceOnNode(szHost, pszResource) != 1) {
            return false;
        }
    }
    return true;
}

int32_t IsUsableHostname(const char *szHost)
{
    // An empty name returns 0 here, and so does a leading '-', which a tool would read as an
    // option.
    if (szHost[0] == '\0' || szHost[0] == '-') {
        return 0;
    }
    // Spelled out rather than isalnum, which would follow the locale.
    for (const char *p = szHost; *p; ++p) {
        const char c = *p;
        const bool fOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '.' || c == '_';
        if (!fOk) {
            return 0;
        }
    }
    return 1;
}

} // namespace hacrm
