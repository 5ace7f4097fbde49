#include <unistd.h>

#include <cstdio>

#include "core_pending.h"

int UpdtErrorLogSet(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        return -1;
    }
    FILE *pf = std::fopen(szPath, "a+e");
    if (pf == nullptr) {
        return -1;
    }
    int ret = 0;
    if (std::fputs(szText, pf) < 0 || std::fputc('\n', pf) == EOF) {
        ret = -1;
    }
    std::fflush(pf);
    fsync(fileno(pf));
    std::fclose(pf);
    return ret;
}
