// Named file locks.
//
// Shared system files are guarded by advisory flock(2) locks on lock files under
// "/run/vexasdk/lock/", one per resource. A lock mask is the OR of resource bits (VLIB_LOCK_*) and,
// in its low four bits, the flock operation: 1 shared, 2 exclusive, 5 shared and 6 exclusive without
// blocking (no other operation is accepted). Locks are re-entrant within a thread through reference
// counts; a forked child starts with an empty table.
#pragma once

#include <cstdint>
#include <cstdio>

// One row of the calling thread's lock table; the table ends with a row whose bit is 0.
struct VLIBFileLockEntry {
    FILE *fp;           // the open lock file while the lock is held, else NULL
    const char *szPath; // the lock file's path
    uint32_t u32Bit;    // the resource's bit in a lock mask
    int32_t cRef;       // times the holding thread took the lock without releasing it
    int32_t op;         // the flock operation the lock was taken with
};

#define VLIB_LOCK_DIR "/run/vexasdk/lock/"

// Resource bits (the table order is not the bit order).
enum : uint32_t {
    VLIB_LOCK_PW = 0x10,
    VLIB_LOCK_GR = 0x20,
    VLIB_LOCK_SMB = 0x40,
    VLIB_LOCK_RC = 0x80,
    VLIB_LOCK_HOST = 0x100,
    VLIB_LOCK_EXPORTS = 0x200,
    VLIB_LOCK_NW = 0x400,
    VLIB_LOCK_VEXAINFO = 0x800,
    VLIB_LOCK_APPLE = 0x1000,
    VLIB_LOCK_SNMP = 0x2000,
    VLIB_LOCK_WIN = 0x4000,
    VLIB_LOCK_TAPEBKP = 0x8000,
    VLIB_LOCK_CONNECT = 0x10000,
    VLIB_LOCK_USBIDMAP = 0x20000,
    VLIB_LOCK_DUSERUID = 0x40000,
    VLIB_LOCK_DUSERGID = 0x80000,
    VLIB_LOCK_FSTAB = 0x100000,
    VLIB_LOCK_HOTSWAP = 0x200000,
    VLIB_LOCK_SPACE = 0x400000,
    VLIB_LOCK_TTYS1 = 0x800000,
    VLIB_LOCK_SRVMGR = 0x1000000,
    VLIB_LOCK_VEXAMOUNT = 0x2000000,
    VLIB_LOCK_LUNBKPTASK = 0x4000000,
    VLIB_LOCK_LUNBKP_ENV = 0x8000000,
    VLIB_LOCK_PKG = 0x10000000,
    VLIB_LOCK_FTP_CURRLOG = 0x20000000,
    VLIB_LOCK_SSHD_REFERNCE = 0x40000000,
    VLIB_LOCK_SFTP_CURRLOG = 0x80000000,
};

// Takes every resource of u32Mask: 0, or -1 with 0x0400 (not all taken in time; nothing of the mask
// held beyond what was held before), 0x0900 (a lock file cannot be created) or 0x0D00 (an operation
// other than 1, 2, 5 or 6). i32Timeout: -1 waits without end, 0 makes one attempt, n > 0 retries for
// about n seconds (every 50 ms), below -1 fails at once. A held shared lock is never turned into an
// exclusive one: asking for exclusive on a row this thread holds shared fails at once.
int VLIBCFileLock(uint32_t u32Mask, int32_t i32Timeout);

// Releases the resources of u32Mask (low four bits ignored): 0, or -1 when a release (0x0500) or a
// close failed; the rows are freed all the same. Rows not held are passed over.
int VLIBCFileUnlock(uint32_t u32Mask);

// Creates every missing lock file (mode 0444): 0, or -1 with 0x0900. The directory is not created,
// and it is used only when it is root's own real directory that only root may write (else -1 with
// 0x0900, logged).
int VLIBCFileLockCheckDir();

// The calling thread's table (its first row).
VLIBFileLockEntry *VLIBCFileLockTableGet();

// Closes every held row's file without releasing its lock and zeroes its count (for forked children
// that keep running): 0, or -1 when a file cannot be closed.
int VLIBCFileLockTableClose();

// The fork child handler: closes every row's file and empties all rows; reports nothing.
void VLIBCFileLockTableReset();

// Registers VLIBCFileLockTableReset as a fork child handler. A static constructor: it runs before
// main in every program linked with the core library; nobody calls it.
extern "C" void VLIBCFileLockTableAtforkInit();
