/* The builder's questions to a manifest: the chunks it needs, whether its
   tables hold, which steps use a chunk (builder/pack_manifest.h). */
#include "builder/pack_manifest.h"

#include <stdio.h>
#include <string.h>

#include "builder/pack_files.h"
#include "builder/pack_report.h"

uint32_t manifest_chunk_count(const ManifestView *manifest)
{
    uint32_t count = 0;
    RunStep step;
    for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step))
        if (step.file->chunk_index >= count)
            count = step.file->chunk_index + 1;
    return count;
}

int manifest_check(const ManifestView *manifest)
{
    const PatchManifest *steps = manifest->tables;
    if ((steps->diff_count != 0 && !steps->diff_steps) ||
        (steps->extract_count != 0 && !steps->extract_steps) ||
        (steps->registry_count != 0 && !steps->registry_steps) ||
        (steps->removal_count != 0 && !steps->removal_steps))
        return pack_fail(PACK_BAD_INPUT, nullptr, "the manifest lacks a step table its count promises");
    for (uint32_t i = 0; i < steps->removal_count; i++) {
        uint32_t target = steps->removal_steps[i].target_index;
        /* Check: the removal's target is in the file-name table, and no file
           step writes it. */
        if (target >= manifest->file_name_count)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest removal %u names file %u of %u", (unsigned)i,
                             (unsigned)target, (unsigned)manifest->file_name_count);
        RunStep step;
        for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step))
            if (step.file->target_index == target)
                return pack_fail(PACK_BAD_INPUT, nullptr, "manifest removal %u names the target of file step %u",
                                 (unsigned)i, (unsigned)step.number);
    }
    RunStep step;
    for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step)) {
        /* Check: the step's target is in the file-name table. */
        if (step.file->target_index >= manifest->file_name_count)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest step %u names file %u of %u",
                             (unsigned)step.number, (unsigned)step.file->target_index,
                             (unsigned)manifest->file_name_count);
        /* Check: the chunk index can be counted within a 2 GiB file. */
        if (step.file->chunk_index >= PACK_CHUNK_INDEX_LIMIT)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest step %u names chunk %u",
                             (unsigned)step.number, (unsigned)step.file->chunk_index);
    }
    return 1;
}

void chunk_users(const ManifestView *manifest, uint32_t chunk, char *text, size_t capacity)
{
    size_t used = 0;
    text[0] = '\0';
    RunStep step;
    for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step)) {
        if (step.file->chunk_index != chunk)
            continue;
        const char *name = manifest->file_names[step.file->target_index];
        /* The name as the platform's terminal shows it (UTF-8 on Linux). */
        std::string shown;
        if (!native_name(name, &shown))
            shown = name;
        int n = snprintf(text + used, capacity - used, "%s%s %u (%s)", used ? ", " : "",
                         step.stage == STAGE_DIFF ? "diff" : "extract", (unsigned)step.index, shown.c_str());
        /* Check: stop at the end of the buffer; the text stays terminated. */
        if (n < 0 || (size_t)n >= capacity - used)
            break;
        used += (size_t)n;
    }
    if (used == 0)
        snprintf(text, capacity, "none");
}
