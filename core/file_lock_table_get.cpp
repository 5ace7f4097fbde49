#include <cstdio>

#include "core_internal.h"

namespace {
constexpr int kRows = 28;

// Every thread starts with its own copy: all files closed, counts and operations 0. Rows are always
// walked in this order, which is not the bit order, so that every caller takes a mask's locks in
// the same sequence.
thread_local VLIBFileLockEntry g_rgTable[kRows + 1] = {
    {nullptr, VLIB_LOCK_DIR "lock_vexainfo", 0x800, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_pw", 0x10, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_gr", 0x20, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_rc", 0x80, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_host", 0x100, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_smb", 0x40, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_exports", 0x200, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_nw", 0x400, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_apple", 0x1000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_snmp", 0x2000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_win", 0x4000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_tapebkp", 0x8000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_connect", 0x10000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_usbidmap", 0x20000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_duseruid", 0x40000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_dusergid", 0x80000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_fstab", 0x100000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_hotswap", 0x200000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_space", 0x400000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_ttys1", 0x800000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_srvmgr", 0x1000000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_vexamount", 0x2000000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_lunbkptask", 0x4000000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_lunbkp_env", 0x8000000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_pkg", 0x10000000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_ftp_currlog", 0x20000000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_sshd_refernce", 0x40000000, 0, 0},
    {nullptr, VLIB_LOCK_DIR "lock_sftp_currlog", 0x80000000, 0, 0},
    {nullptr, "", 0, 0, 0},
};
} // namespace

VLIBFileLockEntry *VLIBCFileLockTableGet()
{
    return g_rgTable;
}

int VLIBCFileLockTableClose()
{
    // The descriptors are closed without LOCK_UN: the lock belongs to the open file that the parent
    // still holds, and a child must not release it.
    int ret = 0;
    for (VLIBFileLockEntry *pRow = g_rgTable; pRow->u32Bit != 0; ++pRow) {
        pRow->cRef = 0;
        if (pRow->fp) {
            if (std::fclose(pRow->fp) != 0) {
                ret = -1;
            }
            pRow->fp = nullptr;
        }
    }
    return ret;
}

void VLIBCFileLockTableReset()
{
    for (int i = 0; i < kRows; ++i) {
        VLIBFileLockEntry &row = g_rgTable[i];
        if (row.fp) {
            std::fclose(row.fp);
        }
        row.fp = nullptr;
        row.cRef = 0;
        row.op = 0;
    }
}
