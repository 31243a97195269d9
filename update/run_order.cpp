/*
 * Numbers the file steps of a run across their two tables by walking RUN_ORDER, and turns such a
 * number into a table and place or back. Both directions pass over the registry stage, so its
 * steps take no number. With 2 difference and 6 extraction steps, number 3 is extraction step 1,
 * and run_file_index gives 3 for it.
 */
#include "update/run_order.h"

uint32_t stage_step_count(const PatchManifest *manifest, RunStage stage)
{
    if (stage == STAGE_DIFF)
        return manifest->diff_count;
    if (stage == STAGE_EXTRACT)
        return manifest->extract_count;
    return manifest->registry_count;
}

uint32_t run_file_step_count(const PatchManifest *manifest)
{
    return manifest->diff_count + manifest->extract_count;
}

const FileStep *run_file_step(const PatchManifest *manifest, uint32_t i, int *is_diff, uint32_t *kind_index)
{
    for (uint32_t k = 0; k < RUN_STAGE_COUNT; k++) {
        RunStage stage = RUN_ORDER[k];
        if (stage == STAGE_REGISTRY)
            continue;
        uint32_t count = stage_step_count(manifest, stage);
        if (i < count) {
            *is_diff = stage == STAGE_DIFF;
            if (kind_index)
                *kind_index = i;
            return stage == STAGE_DIFF ? &manifest->diff_steps[i] : &manifest->extract_steps[i];
        }
        // The test above has shown i >= count, so this unsigned subtraction cannot wrap.
        i -= count;
    }
    /* Check: past the last file step there is none. */
    *is_diff = 0;
    return nullptr;
}

uint32_t run_file_index(const PatchManifest *manifest, RunStage stage, uint32_t index)
{
    uint32_t before = 0;
    for (uint32_t k = 0; k < RUN_STAGE_COUNT && RUN_ORDER[k] != stage; k++)
        if (RUN_ORDER[k] != STAGE_REGISTRY)
            before += stage_step_count(manifest, RUN_ORDER[k]);
    return before + index;
}
