#include <sched.h>

#include <atomic>

#include "core_internal.h"

namespace {
// 0 free, 1 held. Process-wide: every change of the popen list, and the fork that copies it, happens
// under it.
std::atomic<int32_t> g_i32Lock{0};
} // namespace

void VLIBCProcPopenListLock()
{
    for (;;) {
        for (int i = 0; i < 65536; ++i) {
            if (g_i32Lock.exchange(1, std::memory_order_seq_cst) == 0) {
                std::atomic_thread_fence(std::memory_order_seq_cst);
                return;
            }
        }
        sched_yield();
    }
}

void VLIBCProcPopenListUnlock()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    g_i32Lock.store(0, std::memory_order_seq_cst);
}
