/*
 * Reads the alternate serial number from VEXA_ALT_SERIAL_PATH through SerialFileRead and copies it
 * out only when it fits whole. AltSerialIsEnabled returns 0, so SystemSerialNumberGet does not
 * reach AltSerialNumberGet.
 */
#include <cstdio>
#include <cstring>

#include "platform_internal.h"
#include "serial_file_read.h"

int AltSerialIsEnabled()
{
    return 0;
}

int AltSerialNumberGet(char *szSerial, int32_t cbSize)
{
    if (szSerial == nullptr) {
        VEXA_LOG_BAD_ARG("((void *)0) != szSerial");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    if (cbSize <= 0) {
        VEXA_LOG_BAD_ARG("0 < cbSize");
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    // Must hold VEXA_SERIAL_BUFFER_SIZE bytes, as SerialFileRead clears that many.
    char szText[VEXA_SERIAL_BUFFER_SIZE];
    switch (vexa::SerialFileRead(VEXA_ALT_SERIAL_PATH, szText)) {
    case vexa::SerialReadResult::kOpenFailed:
        VEXA_ERR(VLIB_ERR_OPEN);
        return -1;
    case vexa::SerialReadResult::kReadFailed:
        VEXA_ERR(VLIB_ERR_READ);
        return -1;
    case vexa::SerialReadResult::kOk:
        break;
    }
    // The text fits only with room for its terminator: "ABC" needs cbSize 4 or more, while cbSize
    // 3 clears szSerial and fails.
    if (static_cast<size_t>(cbSize) > std::strlen(szText)) {
        std::snprintf(szSerial, static_cast<size_t>(cbSize), "%s", szText);
        return 0;
    }
    // As the device's own reader: no cut serial number, and no empty one passed off as success.
    std::memset(szSerial, 0, static_cast<size_t>(cbSize));
    VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
    return -1;
}
