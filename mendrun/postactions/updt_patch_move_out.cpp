#include <string>
#include <vector>

#include "core.h"
#include "post_actions.h"
#include "progress.h"

namespace {

struct MovedOut {
    std::string from; // in the patch directory
    std::string to;   // on the volume
};

// What this run moved out of the patch directory and has not moved back yet.
std::vector<MovedOut> &Moved()
{
    static std::vector<MovedOut> moved;
    return moved;
}

} // namespace

int32_t UPDTPatchMoveOut(const char *szFrom, const char *szTo)
{
    if (UPDTVolumeMove(szFrom, szTo) != 0) {
        return -1;
    }
    Moved().push_back({szFrom, szTo});
    return 0;
}

void UPDTPatchMovesUndo()
{
    std::vector<MovedOut> &moved = Moved();
    for (auto it = moved.begin(); it != moved.end();) {
        if (UPDTVolumeMove(it->to.c_str(), it->from.c_str()) == 0) {
            it = moved.erase(it);
            continue;
        }
        UPDT_LOG("fail to move %s back to %s: it stays where it is", it->to.c_str(), it->from.c_str());
        ++it;
    }
}

int32_t UPDTPatchMovedOut(const char *szTo)
{
    for (const MovedOut &m : Moved()) {
        if (m.to == szTo) {
            return 1;
        }
    }
    return 0;
}
