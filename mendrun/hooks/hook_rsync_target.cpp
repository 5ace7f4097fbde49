#include <arpa/inet.h>

#include <cstdio>

#include "hook.h"

namespace {
bool IsHostNameChar(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '.' || ch == '_';
}

bool IsAlnum(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// A host name or IPv4 address: letters, digits, '-', '.', '_', beginning with a letter or digit.
bool IsHostName(const char *szAddress)
{
    if (!IsAlnum(szAddress[0])) {
        return false;
    }
    for (const char *p = szAddress; *p != '\0'; ++p) {
        if (!IsHostNameChar(*p)) {
            return false;
        }
    }
    return true;
}
} // namespace

// The address comes from the cluster tool and lands in rsync's destination. rsync reads a single
// ':' as a remote-shell target ("host:path"), a '/' before the first ':' as a local path, and an
// unbracketed IPv6 address as one of those: only a plain host name or an IP address may pass.
int UPDTHookRsyncTarget(const char *szAddress, char *szTarget, size_t cbTarget)
{
    if (szAddress == nullptr || szTarget == nullptr || cbTarget == 0) {
        return -1;
    }
    unsigned char addr6[sizeof(struct in6_addr)];
    int cch;
    if (inet_pton(AF_INET6, szAddress, addr6) == 1) {
        cch = std::snprintf(szTarget, cbTarget, "root@[%s]::vexaha_root", szAddress);
    } else if (IsHostName(szAddress)) {
        cch = std::snprintf(szTarget, cbTarget, "root@%s::vexaha_root", szAddress);
    } else {
        szTarget[0] = '\0';
        return -1;
    }
    // A cut target could end in a single ':' and name a remote-shell target.
    if (cch < 0 || static_cast<size_t>(cch) >= cbTarget) {
        szTarget[0] = '\0';
        return -1;
    }
    return 0;
}
