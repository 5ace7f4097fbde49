// A program that runs one command through the shell runner, for the shell runner's tests: what the
// shell keeps of the stop signals depends on how the run itself was started, which a test can only
// choose for a program it starts.
//
// execute_probe OUT: first does to the stop signals what a run does (holds them while it writes the
// flash, ignores them itself), then has the shell copy its own /proc status to OUT. Exits with 0
// when the command succeeded.
#include <signal.h>

#include <cstdio>
#include <string>

#include "../support/signal_state.h"
#include "core.h"
#include "execute.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    signal_state::HoldStopSignals(SIG_IGN);
    const std::string cmd = std::string("exec /bin/cp /proc/self/status ") + argv[1];
    return UPDTExecute(cmd.c_str()) == 0 ? 0 : 1;
}
