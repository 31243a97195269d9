/* What a removal step does with the file it meets (update/removal.h). */
#include "update/removal.h"

#include "update/manifest_seal.h"

RemovalDecision removal_decision(int present, PathSum state, const SealSum *held, const Seal *seal,
                                 const StepSources *sources)
{
    if (!present)
        return REMOVAL_ABSENT;
    // Without a seal or a readable file there is nothing to compare, so held is not looked at.
    if (!seal || state != PATH_SUM_READ)
        return REMOVAL_KEEP;
    // One match is enough; with a count of 0 the file stays.
    for (uint32_t k = 0; k < sources->count; k++) {
        SealSum listed = seal_source_sum(seal, sources, k);
        if (sums_equal(held, &listed))
            return REMOVAL_DELETE;
    }
    return REMOVAL_KEEP;
}
