// A stop asked for while the boot images are written (a shutdown's SIGTERM, a Ctrl-C, a hang-up, a
// quit) would end the run with a partition half erased, or new boot images beside the old system,
// and no rollback: a device that does not boot. The run holds those signals while the patch's
// boot-loader script runs, and lets one that came meanwhile end it once the script is done; then
// from its own first write (the embedded disk's boot partition or the raw flash) until the flash,
// the boot partition and the volume agree again (post-actions done, or rolled back), and lets one
// that came meanwhile take effect at its end. Every child the run starts while it holds them (the
// script, the copies and syncs of the boot partition, the raw flash's tools, the post-actions' moves
// and decompression) ignores them as well.
#pragma once

#include <signal.h>

class UpdtStopSignalHold {
  public:
    UpdtStopSignalHold() = default;
    ~UpdtStopSignalHold() { Release(); }
    UpdtStopSignalHold(const UpdtStopSignalHold &) = delete;
    UpdtStopSignalHold &operator=(const UpdtStopSignalHold &) = delete;

    // Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT, those of them that would stop the process now
    // (neither blocked already nor ignored), and turns on the core's switch by which every child
    // started meanwhile ignores all four. Nothing more while it holds them.
    void Hold();
    // A held signal that has come meanwhile: its number, else 0.
    int Pending() const;
    // Takes the held signals that came off (keeping the first for UpdtStopSignalRedeliver, and
    // logging it), restores the mask as it was and turns the children's switch off. Nothing when
    // it holds nothing.
    void Release();
    // Ends the hold and lets a signal that came meanwhile act now, as it would have when it came,
    // before anything more is written: for a hold around a step before the run's own first write,
    // where a stop ends the process at once. Nothing when it holds nothing.
    void Obey();

  private:
    bool m_fHolding = false;
    sigset_t m_held{};
    sigset_t m_before{};
};

// Raises the signal a hold took off, if any: it ends the process now as it would have ended it
// when it came, the run's failure being reported first.
void UpdtStopSignalRedeliver();
