// The sleep() interposer of this executable (the library's long waits end at once and are counted).
// It is the only definition of sleep() here; no other interposer may be added to this executable.
#include <unistd.h>

#include "pauses.h"

namespace {
std::vector<unsigned> g_pauses;
std::function<void(int)> g_onPause;
} // namespace

extern "C" unsigned int sleep(unsigned int seconds)
{
    g_pauses.push_back(seconds);
    if (g_onPause) {
        g_onPause(static_cast<int>(g_pauses.size()));
    }
    return 0;
}

namespace hawait {

void ResetPauses(std::function<void(int)> onPause)
{
    g_pauses.clear();
    g_onPause = std::move(onPause);
}

const std::vector<unsigned> &Pauses()
{
    return g_pauses;
}

std::string PausesText()
{
    std::string text = std::to_string(g_pauses.size()) + "x";
    for (unsigned s : g_pauses) {
        text += ' ';
        text += std::to_string(s);
    }
    return text;
}

} // namespace hawait
