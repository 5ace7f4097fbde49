// The pauses of the HA library's waits, counted instead of taken: this executable interposes
// sleep() at link time (see pauses_sandbox_test.cpp), so a wait of minutes runs at once and the test
// sees how often and how long the code asked to sleep. Used inside sandbox runs (forked children),
// which start from the state the test process had.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hawait {

// Forgets the pauses seen so far; `onPause`, when given, runs at each later pause with its number
// (1 for the first) before sleep() returns, so a test can change the world between two tries.
void ResetPauses(std::function<void(int)> onPause = {});

// The seconds asked of each sleep() since the last reset, in order.
const std::vector<unsigned> &Pauses();

// The pauses as text: their count, then "x" and the seconds of each ("3x 1 1 1"; "0x" for none).
std::string PausesText();

} // namespace hawait
