#include "ha/conf.h"
#include "ha/status.h"
#include "platform_internal.h"

int SystemSerialNumberGet(char *szSerial, int32_t cbSize)
{
    // A cluster presents itself under one serial number, whichever node answers.
    if (HAIsRunning() == 1) {
        return HAGetSN(0, szSerial, cbSize);
    }
    // The two heads of a dual-head model share no serial number of their own.
    if (VLIBCConfSupportDualHead() == 1) {
        return -1;
    }
    if (AltSerialIsEnabled()) {
        return AltSerialNumberGet(szSerial, cbSize);
    }
    return DeviceSerialRead(szSerial, cbSize, VEXA_SERIAL_TYPE_SERIAL);
}
