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
