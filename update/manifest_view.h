#ifndef WYX_UPDATE_MANIFEST_VIEW_H
#define WYX_UPDATE_MANIFEST_VIEW_H

#include <stdint.h>

#include "update/manifest.h"

/* The manifest as everything that walks it sees it: the builder, the seal
   and the update run. One record holds the step tables, their file names
   and the count of each stage; the file steps are walked in run order
   through it, and each step met carries both its place in run order and
   its place in its own table, so that no index is ever converted back. */

/* The order of an update run, written down once: the dialog's run performs
   the stages in this order, and the builder, the seal and the start-up
   check meet the file steps in it.
   Removals come after every file is written and before the registry: a
   kill leaves the new files in place and the old ones old or gone. */
enum RunStage { STAGE_DIFF, STAGE_EXTRACT, STAGE_REGISTRY, STAGE_REMOVE };

const RunStage RUN_ORDER[] = {STAGE_DIFF, STAGE_EXTRACT, STAGE_REMOVE, STAGE_REGISTRY};
const uint32_t RUN_STAGE_COUNT = sizeof RUN_ORDER / sizeof RUN_ORDER[0];

struct ManifestView {
    const PatchManifest *tables;
    const char *const *file_names;
    uint32_t file_name_count;
    uint32_t stage_steps[RUN_STAGE_COUNT]; /* the steps of each stage, by RunStage */
    uint32_t file_steps;                   /* difference and extraction steps
                                              (removal steps are none) */
};

/* One file step (difference or extraction) as the run meets it. */
struct RunStep {
    uint32_t number;      /* its place among the file steps, in run order */
    RunStage stage;       /* STAGE_DIFF or STAGE_EXTRACT */
    uint32_t index;       /* its place in its own table (diff_steps or
                             extract_steps), which the seal's entries of
                             its kind follow */
    const FileStep *file; /* its target and chunk */
};

/* The view of tables and their file-name table. Reads only the counts:
   tables whose pointers do not hold what their counts promise (the
   builder's manifest_check refuses them) give a view that must not be
   walked. */
ManifestView manifest_view(const PatchManifest *tables, const char *const *file_names,
                           uint32_t file_name_count);

/* The file steps in run order: first_file_step sets *step to the first,
   next_file_step moves it to the one after; each returns 0 when there is
   none, *step then unchanged. A walk:
       RunStep step;
       for (int more = first_file_step(view, &step); more; more = next_file_step(view, &step))  */
int first_file_step(const ManifestView *view, RunStep *step);
int next_file_step(const ManifestView *view, RunStep *step);

/* Step index (below its count) of the file stage stage, as the run that
   performs that stage counts its steps. */
RunStep stage_file_step(const ManifestView *view, RunStage stage, uint32_t index);

/* The old contents a difference or removal step accepts (update/manifest.h,
   OldSource), listed or implied, as one list: source k of a step is
   step_source(view, &sources, k) for k below sources.count. */
struct StepSources {
    RunStage stage;           /* STAGE_DIFF or STAGE_REMOVE */
    uint32_t index;           /* the step's place in its own table */
    const OldSource *listed;  /* its listed sources, or null: the one implied */
    uint32_t first;           /* the place of listed[0] in the manifest's
                                 table, which the seal's entries follow */
    uint32_t count;           /* its sources: 1 for the implied one */
};

/* The sources of step index of stage (STAGE_DIFF or STAGE_REMOVE), found
   by bisection in the stage's table of listed sources. */
StepSources step_sources(const ManifestView *view, RunStage stage, uint32_t index);

/* Source k of sources (k below sources->count): a listed one as listed; the
   implied one is the step's own target in the first old folder, with the
   step's chunk (0 for a removal). */
OldSource step_source(const ManifestView *view, const StepSources *sources, uint32_t k);

/* 1 when source may rebuild target_index (a difference step's target),
   whose file is absent when target_absent is nonzero: a source in the
   target itself always may, one in another file (a moved file's old name)
   only while the target is absent, so that a file the player has at the
   new name is never replaced from the old one. */
int source_applies(const OldSource *source, uint32_t target_index, int target_absent);

#endif
