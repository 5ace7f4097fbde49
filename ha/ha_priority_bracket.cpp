/*
 * Raises this process's nice, I/O and OOM priorities for the life of a HAPriorityBracket and
 * restores the saved values when it ends, only when changing is allowed and the old values were
 * read.
 */
#include "ha_internal.h"

HAPriorityBracket::HAPriorityBracket()
    : saved{0, 0, HA_PRIORITY_OOM_UNKNOWN, HA_PRIORITY_OOM_UNKNOWN}, raised(false)
{
    if (HACheckIfChangePriority() == 1 &&
        HAGetPriority(&saved.nice, &saved.ioPriority, &saved.oomScoreAdj, &saved.oomAdj) == 1) {
        HASetPriority(HA_PRIORITY_RAISED_NICE, HA_PRIORITY_RAISED_IO, HA_PRIORITY_RAISED_OOM_SCORE_ADJ,
                      HA_PRIORITY_RAISED_OOM_ADJ);
        raised = true;
    }
}

HAPriorityBracket::~HAPriorityBracket()
{
    if (raised) {
        HASetPriority(saved.nice, saved.ioPriority, saved.oomScoreAdj, saved.oomAdj);
    }
}
