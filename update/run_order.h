#ifndef WYX_UPDATE_RUN_ORDER_H
#define WYX_UPDATE_RUN_ORDER_H

#include <stdint.h>

#include "update/manifest.h"

/* The order of an update run, written down once: the dialog's run performs
   the stages in this order, and the builder, the seal and the start-up
   check count the file steps in it. */

enum RunStage { STAGE_DIFF, STAGE_EXTRACT, STAGE_REGISTRY };

const RunStage RUN_ORDER[] = {STAGE_DIFF, STAGE_EXTRACT, STAGE_REGISTRY};
const uint32_t RUN_STAGE_COUNT = sizeof RUN_ORDER / sizeof RUN_ORDER[0];

/* The number of steps of stage in manifest. */
uint32_t stage_step_count(const PatchManifest *manifest, RunStage stage);

/* The file steps (difference and extraction) in run order. */
uint32_t run_file_step_count(const PatchManifest *manifest);

/* File step i in run order (0 <= i < run_file_step_count): *is_diff tells
   its kind, *kind_index its place in its own table (diff_steps or
   extract_steps), which may be null. */
const FileStep *run_file_step(const PatchManifest *manifest, uint32_t i, int *is_diff, uint32_t *kind_index);

/* The run-order number (as run_file_step counts) of step index of the file
   stage stage. */
uint32_t run_file_index(const PatchManifest *manifest, RunStage stage, uint32_t index);

#endif
