/* The one view of a manifest: its stage counts, and the walk of its file
   steps in run order (update/manifest_view.h). */
#include "update/manifest_view.h"

/* 1 for the stages of file steps. */
static int file_stage(RunStage stage)
{
    return stage == STAGE_DIFF || stage == STAGE_EXTRACT;
}

/* The table of a file stage. */
static const FileStep *stage_table(const PatchManifest *tables, RunStage stage)
{
    return stage == STAGE_DIFF ? tables->diff_steps : tables->extract_steps;
}

ManifestView manifest_view(const PatchManifest *tables, const char *const *file_names,
                           uint32_t file_name_count)
{
    ManifestView view;
    view.tables = tables;
    view.file_names = file_names;
    view.file_name_count = file_name_count;
    view.stage_steps[STAGE_DIFF] = tables->diff_count;
    view.stage_steps[STAGE_EXTRACT] = tables->extract_count;
    view.stage_steps[STAGE_REGISTRY] = tables->registry_count;
    view.stage_steps[STAGE_REMOVE] = tables->removal_count;
    view.file_steps = tables->diff_count + tables->extract_count;
    return view;
}

/* Sets *step to step index of the first file stage, from RUN_ORDER[k] on,
   that has one: number is its place in run order. Returns 0 when there is
   none. */
static int settle(const ManifestView *view, uint32_t k, uint32_t index, uint32_t number, RunStep *step)
{
    for (; k < RUN_STAGE_COUNT; k++, index = 0) {
        RunStage stage = RUN_ORDER[k];
        if (file_stage(stage) && index < view->stage_steps[stage]) {
            step->number = number;
            step->stage = stage;
            step->index = index;
            step->file = &stage_table(view->tables, stage)[index];
            return 1;
        }
    }
    return 0;
}

int first_file_step(const ManifestView *view, RunStep *step)
{
    return settle(view, 0, 0, 0, step);
}

int next_file_step(const ManifestView *view, RunStep *step)
{
    uint32_t k = 0;
    while (RUN_ORDER[k] != step->stage)
        k++;
    return settle(view, k, step->index + 1, step->number + 1, step);
}

RunStep stage_file_step(const ManifestView *view, RunStage stage, uint32_t index)
{
    uint32_t before = 0;
    for (uint32_t k = 0; RUN_ORDER[k] != stage; k++)
        if (file_stage(RUN_ORDER[k]))
            before += view->stage_steps[RUN_ORDER[k]];
    RunStep step = {before + index, stage, index, &stage_table(view->tables, stage)[index]};
    return step;
}

StepSources step_sources(const ManifestView *view, RunStage stage, uint32_t index)
{
    const PatchManifest *tables = view->tables;
    const OldSource *table = stage == STAGE_DIFF ? tables->diff_sources : tables->removal_sources;
    uint32_t count = stage == STAGE_DIFF ? tables->diff_source_count : tables->removal_source_count;
    /* The first entry of a step at or above index. */
    uint32_t low = 0, high = count;
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (table[middle].step < index)
            low = middle + 1;
        else
            high = middle;
    }
    uint32_t end = low;
    while (end < count && table[end].step == index)
        end++;
    StepSources sources = {stage, index, end > low ? table + low : nullptr, low, end > low ? end - low : 1};
    return sources;
}

int source_applies(const OldSource *source, uint32_t target_index, int target_absent)
{
    return source->file_index == target_index || target_absent;
}

OldSource step_source(const ManifestView *view, const StepSources *sources, uint32_t k)
{
    if (sources->listed)
        return sources->listed[k];
    const PatchManifest *tables = view->tables;
    OldSource implied = {sources->index, 0, 0, 0};
    if (sources->stage == STAGE_DIFF) {
        implied.file_index = tables->diff_steps[sources->index].target_index;
        implied.chunk_index = tables->diff_steps[sources->index].chunk_index;
    } else {
        implied.file_index = tables->removal_steps[sources->index].target_index;
    }
    return implied;
}
