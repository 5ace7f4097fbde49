// Device serial numbers, plain and cluster-aware.
#pragma once

#include <cstdint>

// The kernel files give at most 35 bytes of serial number; a 36-byte buffer always holds the text.
inline constexpr int32_t VEXA_SERIAL_TEXT_MAX = 35;
inline constexpr int32_t VEXA_SERIAL_BUFFER_SIZE = 36;

// Which kernel file DeviceSerialRead reads.
enum VEXA_SERIAL_TYPE : int32_t {
    VEXA_SERIAL_TYPE_SERIAL = 0,        // "/proc/sys/kernel/vexa_serial"
    VEXA_SERIAL_TYPE_CUSTOM_SERIAL = 1, // "/proc/sys/kernel/vexa_custom_serial"
};

// The alternative serial number's file (its source is never selected, see AltSerialIsEnabled).
inline constexpr const char *VEXA_ALT_SERIAL_PATH = "/usr/vexa/etc/vexadkxr/serial";

// Reads the serial number of `type` into szSerial (cbSize bytes), one trailing line feed dropped.
// 0 on success; -1 for a missing buffer or a size not above 0 (0x0D00 recorded), a type out of
// range or an unreadable kernel file (nothing recorded), or a text that does not fit (the buffer
// cleared, 0x0D00 recorded).
int DeviceSerialRead(char *szSerial, int32_t cbSize, int32_t type);
// DeviceSerialRead of the plain serial number.
int DeviceSerialNumberGet(char *szSerial, int32_t cbSize);
// DeviceSerialRead of the custom serial number.
int DeviceCustomSerialGet(char *szSerial, int32_t cbSize);

// Whether the alternative serial number replaces the device's: never (0).
int AltSerialIsEnabled();
// Reads the alternative serial number like DeviceSerialRead; a failed open records 0x0900 and a
// failed read 0x0A00 (result -1); a bad argument is also logged.
int AltSerialNumberGet(char *szSerial, int32_t cbSize);

// The serial number the system presents: the cluster's while the high-availability service runs
// (even on a dual-head model), else -1 on a dual-head model, else the device's. Results and buffer
// rules as DeviceSerialRead, whichever source answers: a serial that does not fit is never cut.
int SystemSerialNumberGet(char *szSerial, int32_t cbSize);
// The same for the custom serial number (no alternative source).
int SystemCustomSerialGet(char *szSerial, int32_t cbSize);
