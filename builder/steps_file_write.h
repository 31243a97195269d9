/* steps_file_write.h -- the steps file that wyxpack plan writes: the file
   steps of a plan (builder/pack_plan.h) as the tables of a release file,
   which scripts/release_gen.py reads. */
#ifndef WYX_BUILDER_STEPS_FILE_WRITE_H
#define WYX_BUILDER_STEPS_FILE_WRITE_H

#include <stdio.h>

#include "builder/pack_plan.h"

/* Writes the plan as the [[file]] and [[remove]] tables of a release file
   (UTF-8 TOML) to out, with [[file.source]] and [[remove.source]] tables
   for the steps that list sources ("old" counted from 1). The folders'
   paths go into comments, every control character and every byte that is
   no UTF-8 shown as an escape, so that no path can end a comment or make it
   no TOML. */
void steps_file_write(const Plan *plan, const char *const *old_dirs, const char *new_dir, FILE *out);

#endif
