#include <cstdio>
#include <cstring>

#include "platform_internal.h"
#include "serial_file_read.h"

int DeviceSerialRead(char *szSerial, int32_t cbSize, int32_t type)
{
    if (szSerial == nullptr || cbSize <= 0) {
        VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const char *szPath = nullptr;
    switch (type) {
    case VEXA_SERIAL_TYPE_SERIAL:
        szPath = VEXA_PROC_SERIAL;
        break;
    case VEXA_SERIAL_TYPE_CUSTOM_SERIAL:
        szPath = VEXA_PROC_CUSTOM_SERIAL;
        break;
    default:
        return -1;
    }
    char szText[VEXA_SERIAL_BUFFER_SIZE];
    if (vexa::SerialFileRead(szPath, szText) != vexa::SerialReadResult::kOk)
        return -1;
    if (static_cast<size_t>(cbSize) > std::strlen(szText)) {
        std::snprintf(szSerial, static_cast<size_t>(cbSize), "%s", szText);
        return 0;
    }
    // A cut serial number would name another device, and an empty one taken as success would be
    // used as if it were the serial: callers get an empty text and a failure.
    std::memset(szSerial, 0, static_cast<size_t>(cbSize));
    VEXA_ERR(VLIB_ERR_BAD_PARAMETER);
    return -1;
}

int DeviceSerialNumberGet(char *szSerial, int32_t cbSize)
{
    return DeviceSerialRead(szSerial, cbSize, VEXA_SERIAL_TYPE_SERIAL);
}

int DeviceCustomSerialGet(char *szSerial, int32_t cbSize)
{
    return DeviceSerialRead(szSerial, cbSize, VEXA_SERIAL_TYPE_CUSTOM_SERIAL);
}
