#include <unistd.h>

#include <cstdio>

#include "core_internal.h"

int32_t VLIBCErrorLogSet(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        VLIBC_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *fp = std::fopen(path, "a+e");
    if (fp == nullptr) {
        VLIBC_ERR(VLIB_ERR_OPEN);
        return -1;
    }
    if (std::fputs(text, fp) == EOF || std::fputc('\n', fp) == EOF) {
        std::fclose(fp);
        VLIBC_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    // The line is buffered until here: a full disk shows only in the flush or the close, and a log
    // line that never reached the file must not be reported as written.
    bool flushed = std::fflush(fp) == 0;
    fsync(fileno(fp));
    bool closed = std::fclose(fp) == 0;
    if (!flushed || !closed) {
        VLIBC_ERR(VLIB_ERR_WRITE);
        return -1;
    }
    return 0;
}
