/* What a removal step does with the file it meets (update/removal.h). */
#include "update/removal.h"

RemovalDecision removal_decision(int present, PathSum state, const SealSum *held, const SealSum *listed)
{
    if (!present)
        return REMOVAL_ABSENT;
    if (listed && state == PATH_SUM_READ && sums_equal(held, listed))
        return REMOVAL_DELETE;
    return REMOVAL_KEEP;
}
