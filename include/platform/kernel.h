// Device kernel interfaces: the system call, requests and files that the storage device's own
// kernel offers beside the standard Linux ones. Their records live with the Parts that use them
// (the raw-flash records in platform/mtd.h).
#pragma once

#include <linux/ioctl.h>

#include <cstddef>
#include <cstdint>

// ---- System call 405: the flash driver's buffer ----
inline constexpr long VEXA_SYSCALL_MTD_BUFFER = 405;
inline constexpr int32_t VEXA_MTD_BUFFER_RELEASE = 0;
inline constexpr int32_t VEXA_MTD_BUFFER_RESERVE = 1;

// Reserves (VEXA_MTD_BUFFER_RESERVE) or releases (VEXA_MTD_BUFFER_RELEASE) the flash driver's
// buffer: 0 on success, else -1 with errno (ENOSYS on a kernel without the call).
int VEXAKernelMtdBuffer(int32_t op);

// ---- Requests of the device kernel's raw-flash driver, on "/dev/mtd0" to "/dev/mtd5" ----

// Argument of VEXA_MTD_SET_GEOMETRY: the partition's new first byte (in the directory's flash
// addresses) and length.
struct MTD_PARTITION_GEOMETRY {
    uint32_t start;
    uint32_t size;
};
static_assert(sizeof(MTD_PARTITION_GEOMETRY) == 8);
static_assert(offsetof(MTD_PARTITION_GEOMETRY, start) == 0 && offsetof(MTD_PARTITION_GEOMETRY, size) == 4);

// Set a partition's start and size (MTD_PARTITION_GEOMETRY).
inline constexpr unsigned long VEXA_MTD_SET_GEOMETRY = 0x40084D16;
static_assert(VEXA_MTD_SET_GEOMETRY == _IOW('M', 22, MTD_PARTITION_GEOMETRY));
// Rewrite one partition directory entry (FIS_ENTRY_INFO, 28 bytes; see platform/mtd.h).
inline constexpr unsigned long VEXA_MTD_SET_FIS_ENTRY = 0x401C4D17;
static_assert(VEXA_MTD_SET_FIS_ENTRY == _IOW('M', 23, char[28]));

// The single-device flash: format with a block count passed as the argument value itself;
// partition with the address of eight 32-bit block counts; read the partition table into a
// 64-byte table. The numbers carry the 4-byte size of the device's 32-bit argument.
inline constexpr unsigned long VEXA_MTD_FORMAT = 0x40044D18;
inline constexpr unsigned long VEXA_MTD_PARTITION = 0x40044D19;
inline constexpr unsigned long VEXA_MTD_GET_PARTITION_TABLE = 0x80044D1A;
static_assert(VEXA_MTD_FORMAT == _IOW('M', 24, uint32_t));
static_assert(VEXA_MTD_PARTITION == _IOW('M', 25, uint32_t));
static_assert(VEXA_MTD_GET_PARTITION_TABLE == _IOR('M', 26, uint32_t));

// ---- Requests of the hardware-control device ----
inline constexpr const char *VEXA_DEV_BIOS = "/dev/vexabios";
// Power-on schedule (308-byte record), controller command (136 bytes), clock (7 bytes).
inline constexpr unsigned long VEXA_BIOS_SET_SCHEDULE = 0xc1344b13;
inline constexpr unsigned long VEXA_BIOS_COMMAND = 0xc0884b01;
inline constexpr unsigned long VEXA_BIOS_GET_CLOCK = 0xc0074b05;
static_assert(VEXA_BIOS_SET_SCHEDULE == _IOWR('K', 0x13, char[308]));
static_assert(VEXA_BIOS_COMMAND == _IOWR('K', 1, char[136]));
static_assert(VEXA_BIOS_GET_CLOCK == _IOWR('K', 5, char[7]));

// ---- Kernel files ----
inline constexpr const char *VEXA_PROC_SERIAL = "/proc/sys/kernel/vexa_serial";
inline constexpr const char *VEXA_PROC_CUSTOM_SERIAL = "/proc/sys/kernel/vexa_custom_serial";
inline constexpr const char *VEXA_PROC_MAC_ADDRESSES = "/proc/sys/kernel/vexa_mac_addresses";
inline constexpr const char *VEXA_PROC_INTERNAL_NETIF_NUM = "/proc/sys/kernel/vexa_internal_netif_num";
inline constexpr const char *VEXA_PROC_INSTALL_FLAG = "/proc/sys/kernel/vexa_install_flag";
