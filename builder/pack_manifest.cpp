#include "builder/pack_manifest.h"

#include <stdio.h>
#include <string.h>

#include "builder/pack_files.h"
#include "builder/pack_report.h"
#include "update/run_order.h"

uint32_t file_step_count(const PackManifest *manifest)
{
    return run_file_step_count(manifest->steps);
}

const FileStep *file_step(const PackManifest *manifest, uint32_t i, int *is_diff)
{
    return run_file_step(manifest->steps, i, is_diff, nullptr);
}

uint32_t file_step_number(const PackManifest *manifest, uint32_t i)
{
    int is_diff;
    uint32_t number = 0;
    run_file_step(manifest->steps, i, &is_diff, &number);
    return number;
}

uint32_t manifest_chunk_count(const PackManifest *manifest)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < file_step_count(manifest); i++) {
        int is_diff;
        const FileStep *step = file_step(manifest, i, &is_diff);
        if (step->chunk_index >= count)
            count = step->chunk_index + 1;
    }
    return count;
}

int manifest_check(const PackManifest *manifest)
{
    const PatchManifest *steps = manifest->steps;
    if ((steps->diff_count != 0 && !steps->diff_steps) ||
        (steps->extract_count != 0 && !steps->extract_steps) ||
        (steps->registry_count != 0 && !steps->registry_steps))
        return pack_fail(PACK_BAD_INPUT, nullptr, "the manifest lacks a step table its count promises");
    for (uint32_t i = 0; i < file_step_count(manifest); i++) {
        int is_diff;
        const FileStep *step = file_step(manifest, i, &is_diff);
        /* Check: the step's target is in the file-name table. */
        if (step->target_index >= manifest->file_name_count)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest step %u names file %u of %u",
                             (unsigned)i, (unsigned)step->target_index,
                             (unsigned)manifest->file_name_count);
        /* Check: the chunk index can be counted within a 2 GiB file. */
        if (step->chunk_index >= PACK_CHUNK_INDEX_LIMIT)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest step %u names chunk %u",
                             (unsigned)i, (unsigned)step->chunk_index);
    }
    return 1;
}

void chunk_users(const PackManifest *manifest, uint32_t chunk, char *text, size_t capacity)
{
    size_t used = 0;
    text[0] = '\0';
    for (uint32_t i = 0; i < file_step_count(manifest); i++) {
        int is_diff;
        const FileStep *step = file_step(manifest, i, &is_diff);
        if (step->chunk_index != chunk)
            continue;
        uint32_t number = file_step_number(manifest, i);
        /* The name as the platform's terminal shows it (UTF-8 on Linux). */
        std::string shown;
        if (!native_name(manifest->file_names[step->target_index], &shown))
            shown = manifest->file_names[step->target_index];
        int n = snprintf(text + used, capacity - used, "%s%s %u (%s)", used ? ", " : "",
                         is_diff ? "diff" : "extract", (unsigned)number, shown.c_str());
        /* Check: stop at the end of the buffer; the text stays terminated. */
        if (n < 0 || (size_t)n >= capacity - used)
            break;
        used += (size_t)n;
    }
    if (used == 0)
        snprintf(text, capacity, "none");
}
