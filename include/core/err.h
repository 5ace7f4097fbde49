// Per-thread failure record shared by the core, platform and HA libraries.
#pragma once

#include <cstdint>

// Failure codes: 16-bit values with a zero low byte, stored in 32 bits, printed "0x%04X".
enum VLIBErrCode : uint32_t {
    VLIB_ERR_BUFFER_TOO_SMALL = 0x0100,
    VLIB_ERR_OUT_OF_MEMORY = 0x0200,
    VLIB_ERR_LOCK = 0x0400,
    VLIB_ERR_UNLOCK = 0x0500,
    VLIB_ERR_NO_SUCH_FILE = 0x0700,
    VLIB_ERR_NOT_DIRECTORY_EXISTS = 0x0800,
    VLIB_ERR_OPEN = 0x0900,
    VLIB_ERR_READ = 0x0A00,
    VLIB_ERR_WRITE = 0x0B00,
    VLIB_ERR_BAD_PARAMETER = 0x0D00,
    VLIB_ERR_KEY_NOT_FOUND = 0x2000,
    VLIB_ERR_SEEK = 0x2600,
    VLIB_ERR_STAT = 0x2700,
    VLIB_ERR_RENAME = 0x2800,
    VLIB_ERR_CHILD = 0x2A00,
    VLIB_ERR_CHECKSUM_NO_DIR = 0x3100,
    VLIB_ERR_CHECKSUM_POSITION = 0x3200,
    VLIB_ERR_CHECKSUM_MISMATCH = 0x3800,
    VLIB_ERR_MKDIR = 0x3C00,
    VLIB_ERR_JSON = 0x4000,
    VLIB_ERR_UNICODE = 0x8000,
    VLIB_ERR_SYSCALL = 0x8100,
    VLIB_ERR_VOLUME_LIST = 0x8300,
    VLIB_ERR_FORK = 0x9700,
    VLIB_ERR_PATH_NOT_DIRECTORY = 0xA100,
    VLIB_ERR_RESULT_TOO_LONG = 0xBF00,
    VLIB_ERR_IFACE_KIND = 0xD900,
    VLIB_ERR_NOT_POPEN_STREAM = 0xE300,
    VLIB_ERR_VOLUME_TABLE = 0xF100,
};

struct VLIBErrState {
    uint32_t code;     // the VLIBErrCode of the last recorded failure
    const char *file;  // source-file name of the recording operation
    int32_t line;      // source line of the recording statement
};

void VLIBCErrSet(uint32_t code, const char *file, int32_t line);
uint32_t VLIBCErrGet();
const char *VLIBCErrGetFile();
int32_t VLIBCErrGetLine();
