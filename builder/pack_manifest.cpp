/* The builder's questions to a manifest: the chunks it needs, whether its
   tables hold, which steps use a chunk (builder/pack_manifest.h). */
#include "builder/pack_manifest.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "builder/pack_files.h"
#include "builder/pack_report.h"
#include "messages/heap.h"

uint32_t manifest_chunk_count(const ManifestView *manifest)
{
    uint32_t count = 0;
    RunStep step;
    for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step))
        if (step.file->chunk_index >= count)
            count = step.file->chunk_index + 1;
    const PatchManifest *tables = manifest->tables;
    for (uint32_t i = 0; i < tables->diff_source_count; i++)
        if (tables->diff_sources[i].chunk_index >= count)
            count = tables->diff_sources[i].chunk_index + 1;
    return count;
}

void first_writers(const ManifestView *manifest, std::vector<uint32_t> *first)
{
    first->assign(manifest->file_name_count, UINT32_MAX);
    RunStep step;
    for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step)) {
        uint32_t target = step.file->target_index;
        if (target < first->size() && (*first)[target] == UINT32_MAX)
            (*first)[target] = step.number;
    }
}

/* Checks the listed sources of stage (STAGE_DIFF or STAGE_REMOVE), once the
   step tables are known to hold. */
static int sources_check(const ManifestView *manifest, RunStage stage, const std::vector<uint32_t> &first)
{
    const PatchManifest *tables = manifest->tables;
    int is_diff = stage == STAGE_DIFF;
    const OldSource *table = is_diff ? tables->diff_sources : tables->removal_sources;
    uint32_t count = is_diff ? tables->diff_source_count : tables->removal_source_count;
    uint32_t steps = manifest->stage_steps[stage];
    const char *kind = is_diff ? "difference" : "removal";
    if (count != 0 && !table)
        return pack_fail(PACK_BAD_INPUT, nullptr, "the manifest lacks a source table its count promises");
    for (uint32_t i = 0; i < count; i++) {
        const OldSource *s = &table[i];
        /* Check: the source's step is one of its table, and the entries
           are grouped by step in ascending order. */
        if (s->step >= steps)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest %s source %u names step %u of %u", kind,
                             (unsigned)i, (unsigned)s->step, (unsigned)steps);
        if (i > 0 && s->step < table[i - 1].step)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest %s source %u (step %u) follows one of step %u: "
                             "sources are grouped by step in ascending order", kind, (unsigned)i,
                             (unsigned)s->step, (unsigned)table[i - 1].step);
        /* Check: the file holding the content is in the file-name table. */
        if (s->file_index >= manifest->file_name_count)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest %s source %u names file %u of %u", kind,
                             (unsigned)i, (unsigned)s->file_index, (unsigned)manifest->file_name_count);
        int first_of_step = i == 0 || table[i - 1].step != s->step;
        if (!is_diff) {
            /* Check: a removal's sources are its own target, chunk 0. */
            if (s->file_index != tables->removal_steps[s->step].target_index || s->chunk_index != 0)
                return pack_fail(PACK_BAD_INPUT, nullptr, "manifest removal source %u names file %u and "
                                 "chunk %u, not its step's target %u and chunk 0", (unsigned)i,
                                 (unsigned)s->file_index, (unsigned)s->chunk_index,
                                 (unsigned)tables->removal_steps[s->step].target_index);
            continue;
        }
        const FileStep *step = &tables->diff_steps[s->step];
        /* Check: the chunk can be counted within a 2 GiB file, and the
           step's chunk is its first source's. */
        if (s->chunk_index >= PACK_CHUNK_INDEX_LIMIT)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest difference source %u names chunk %u",
                             (unsigned)i, (unsigned)s->chunk_index);
        if (first_of_step && s->chunk_index != step->chunk_index)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest difference source %u, the first of step %u, "
                             "names chunk %u, the step chunk %u", (unsigned)i, (unsigned)s->step,
                             (unsigned)s->chunk_index, (unsigned)step->chunk_index);
        /* Check: a file read under another name is still old when its step
           reads it: no earlier file step writes it. */
        uint32_t number = stage_file_step(manifest, STAGE_DIFF, s->step).number;
        if (s->file_index != step->target_index && first[s->file_index] < number)
            return pack_fail(PACK_BAD_INPUT, nullptr, "manifest difference source %u of step %u reads file "
                             "%u, which file step %u writes before", (unsigned)i, (unsigned)s->step,
                             (unsigned)s->file_index, (unsigned)first[s->file_index]);
    }
    return 1;
}

int manifest_check_old_folders(const ManifestView *manifest, uint32_t old_count)
{
    const PatchManifest *tables = manifest->tables;
    for (int d = 0; d < 2; d++) {
        const OldSource *table = d == 0 ? tables->diff_sources : tables->removal_sources;
        uint32_t count = d == 0 ? tables->diff_source_count : tables->removal_source_count;
        for (uint32_t i = 0; i < count; i++) {
            /* Check: the old folder was given. */
            if (table[i].old_folder >= old_count)
                return pack_fail(PACK_BAD_INPUT, nullptr, "manifest %s source %u reads old folder %u, but %u "
                                 "--old %s given", d == 0 ? "difference" : "removal", (unsigned)i,
                                 (unsigned)table[i].old_folder + 1, (unsigned)old_count,
                                 old_count == 1 ? "was" : "were");
        }
    }
    return 1;
}

/* Fails naming the file index of old folder k (of old_count) that the
   steps read and that is not there; nonzero when it is there. */
static int old_file_there(const ManifestView *manifest, const char *const *old_dirs, uint32_t old_count,
                          uint32_t k, uint32_t index)
{
    char *path = join_name(old_dirs[k], manifest->file_names[index]);
    int ok = path != nullptr;
    if (!ok)
        pack_fail(PACK_IO_FAILED, nullptr, "out of memory");
    else if (!path_exists(path) && old_count == 1)
        ok = pack_fail(PACK_BAD_INPUT, path, "is not there, but the steps read it from OLDDIR: give the old "
                       "folder plan was given (the steps file names it in its first lines)");
    else if (!path_exists(path))
        ok = pack_fail(PACK_BAD_INPUT, path, "is not there, but the steps read it from OLDDIR %u: give the "
                       "--old folders in the order plan was given them (the steps file lists it in its first "
                       "lines)", (unsigned)k + 1);
    heap_free(path);
    return ok;
}

int manifest_check_old_files(const ManifestView *manifest, const char *const *old_dirs, uint32_t old_count,
                             int removals)
{
    std::vector<uint32_t> first;
    first_writers(manifest, &first);
    int ok = 1;
    RunStep step;
    for (int more = first_file_step(manifest, &step); ok && more; more = next_file_step(manifest, &step)) {
        if (step.stage != STAGE_DIFF)
            continue;
        StepSources sources = step_sources(manifest, STAGE_DIFF, step.index);
        for (uint32_t k = 0; ok && k < sources.count; k++) {
            OldSource source = step_source(manifest, &sources, k);
            uint32_t target = step.file->target_index;
            int rebuilt = first[source.file_index] < step.number;
            if (!rebuilt && (!sources.listed || source.file_index != target) && source.old_folder < old_count)
                ok = old_file_there(manifest, old_dirs, old_count, source.old_folder, source.file_index);
        }
    }
    for (uint32_t i = 0; ok && removals && i < manifest->stage_steps[STAGE_REMOVE]; i++) {
        StepSources sources = step_sources(manifest, STAGE_REMOVE, i);
        if (!sources.listed && old_count != 0)
            ok = old_file_there(manifest, old_dirs, old_count, 0, step_source(manifest, &sources, 0).file_index);
    }
    return ok;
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
    std::vector<uint32_t> first;
    first_writers(manifest, &first);
    return sources_check(manifest, STAGE_DIFF, first) && sources_check(manifest, STAGE_REMOVE, first);
}

/* The name of file index as the platform's terminal shows it (UTF-8 on
   Linux). */
static std::string shown_name(const ManifestView *manifest, uint32_t index)
{
    std::string shown;
    if (!native_name(manifest->file_names[index], &shown))
        shown = manifest->file_names[index];
    return shown;
}

void chunk_users(const ManifestView *manifest, uint32_t chunk, char *text, size_t capacity)
{
    size_t used = 0;
    text[0] = '\0';
    RunStep step;
    for (int more = first_file_step(manifest, &step); more; more = next_file_step(manifest, &step)) {
        StepSources sources = {STAGE_DIFF, step.index, nullptr, 0, 0};
        if (step.stage == STAGE_DIFF)
            sources = step_sources(manifest, STAGE_DIFF, step.index);
        /* A step of listed sources uses the chunk of each; any other its own. */
        uint32_t uses = sources.listed ? sources.count : 1;
        for (uint32_t k = 0; k < uses; k++) {
            std::string use = shown_name(manifest, step.file->target_index);
            if (sources.listed) {
                const OldSource *source = &sources.listed[k];
                if (source->chunk_index != chunk)
                    continue;
                if (source->file_index != step.file->target_index)
                    use += " from " + shown_name(manifest, source->file_index);
                use += ", old " + std::to_string(source->old_folder + 1);
            } else if (step.file->chunk_index != chunk) {
                continue;
            }
            int n = snprintf(text + used, capacity - used, "%s%s %u (%s)", used ? ", " : "",
                             step.stage == STAGE_DIFF ? "diff" : "extract", (unsigned)step.index, use.c_str());
            /* Check: stop at the end of the buffer; the text stays terminated. */
            if (n < 0 || (size_t)n >= capacity - used)
                return;
            used += (size_t)n;
        }
    }
    if (used == 0)
        snprintf(text, capacity, "none");
}
