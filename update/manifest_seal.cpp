/* Where a seal meets a manifest: the CRC that binds them, what the seal
   check expects, and each target's final content (update/manifest_seal.h). */
#include "update/manifest_seal.h"

#include <string.h>

#include <zlib.h>

#include "base/little_endian.h"

// Storing the word as four little-endian bytes first makes the result independent of the host's
// byte order. Each call continues from the crc passed in, so the order of calls is part of the
// result.
static uint32_t crc_word(uint32_t crc, uint32_t word)
{
    unsigned char b[4];
    store_le32(b, word);
    return (uint32_t)crc32(crc, b, 4);
}

// The count goes in ahead of the entries so that the boundary between tables counts too: two
// difference steps and no extraction feed 2 and 0, one of each feeds 1 and 1, even when the
// entries are the same.
static uint32_t crc_steps(uint32_t crc, const FileStep *steps, uint32_t count)
{
    crc = crc_word(crc, count);
    for (uint32_t i = 0; i < count; i++)
        crc = crc_word(crc_word(crc, steps[i].target_index), steps[i].chunk_index);
    return crc;
}

static uint32_t crc_sources(uint32_t crc, const OldSource *sources, uint32_t count)
{
    crc = crc_word(crc, count);
    for (uint32_t i = 0; i < count; i++)
        crc = crc_word(crc_word(crc_word(crc, sources[i].step), sources[i].file_index), sources[i].chunk_index);
    return crc;
}

uint32_t seal_manifest_crc(const ManifestView *view)
{
    const PatchManifest *tables = view->tables;
    // With a null buffer zlib returns its starting value, from which the chain begins.
    uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
    crc = crc_steps(crc, tables->diff_steps, tables->diff_count);
    crc = crc_steps(crc, tables->extract_steps, tables->extract_count);
    crc = crc_word(crc, tables->registry_count);
    crc = crc_word(crc, view->file_name_count);
    // The + 1 takes in each terminator, so the names "ab", "c" and "a", "bc" give different bytes.
    for (uint32_t i = 0; i < view->file_name_count; i++)
        crc = (uint32_t)crc32(crc, reinterpret_cast<const Bytef *>(view->file_names[i]),
                              (uInt)strlen(view->file_names[i]) + 1);
    /* Removal steps enter only when there are some: the CRC of a release
       without removals stays what it always was. */
    if (tables->removal_count) {
        crc = crc_word(crc, tables->removal_count);
        for (uint32_t i = 0; i < tables->removal_count; i++)
            crc = crc_word(crc, tables->removal_steps[i].target_index);
    }
    /* So do listed sources: each one's step, file and chunk. */
    if (tables->diff_source_count || tables->removal_source_count) {
        // Both counts go in once either is nonzero: two removal sources alone feed 0, then 2 and
        // their entries, which keeps them apart from two difference sources.
        crc = crc_sources(crc, tables->diff_sources, tables->diff_source_count);
        crc = crc_sources(crc, tables->removal_sources, tables->removal_source_count);
    }
    /* So does the keep list: its count and each file. */
    if (tables->kept_count) {
        crc = crc_word(crc, tables->kept_count);
        for (uint32_t i = 0; i < tables->kept_count; i++)
            crc = crc_word(crc, tables->kept_files[i]);
    }
    return crc;
}

SealExpect seal_expect(const ManifestView *view)
{
    // The values are positional and must keep the order of SealExpect's fields.
    SealExpect expect = {view->stage_steps[STAGE_DIFF],   view->stage_steps[STAGE_EXTRACT],
                         seal_manifest_crc(view),         view->stage_steps[STAGE_REMOVE],
                         view->tables->diff_source_count, view->tables->removal_source_count};
    return expect;
}

int seal_final_sum(const Seal *seal, const ManifestView *view, uint32_t target_index, SealSum *sum)
{
    int found = 0;
    RunStep step;
    // The walk doesn't stop at a match, because a later step overwrites an earlier one's content.
    // If difference step 0 and extraction step 2 both write target 7, *sum ends as extracts[2].
    // Without a match *sum is left untouched.
    for (int more = first_file_step(view, &step); more; more = next_file_step(view, &step)) {
        if (step.file->target_index == target_index) {
            *sum = step.stage == STAGE_DIFF ? seal->diffs[step.index].new_file : seal->extracts[step.index];
            found = 1;
        }
    }
    return found;
}

void seal_step_check(const Seal *seal, const ManifestView *view, const RunStep *step, StepCheck *check)
{
    if (step->stage == STAGE_DIFF) {
        check->before = seal->diffs[step->index].old_file;
        check->after = seal->diffs[step->index].new_file;
    } else {
        // An extraction entry holds one sum only, so before repeats after.
        check->after = seal->extracts[step->index];
        check->before = check->after;
    }
    // Walks all file steps again for each call; the fallback serves only a step whose target the
    // walk of view doesn't meet.
    if (!seal_final_sum(seal, view, step->file->target_index, &check->final_content))
        check->final_content = check->after;
    // With these two values patch_file reads the target itself as the source and judges it before
    // rebuilding.
    check->before_known = 0;
    check->source_path = nullptr;
}

SealSum seal_source_sum(const Seal *seal, const StepSources *sources, uint32_t k)
{
    // Listed sources of all steps share one table: with first 4, k 1 reads entry 5. An implied
    // source ignores k and takes the step's own entry. k isn't checked against sources->count
    // here.
    if (sources->stage == STAGE_DIFF)
        return sources->listed ? seal->diff_sources[sources->first + k] : seal->diffs[sources->index].old_file;
    return sources->listed ? seal->removal_sources[sources->first + k] : seal->removals[sources->index];
}
