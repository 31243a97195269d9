#ifndef WYX_BUILDER_PACK_PLAN_H
#define WYX_BUILDER_PACK_PLAN_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

/* wyxpack plan: the file steps of a release, derived from the game's folder
   before the update (OLDDIR) and after it (NEWDIR).

   A file of NEWDIR that OLDDIR holds unchanged needs no step. One that
   changed becomes a difference step when its difference stream is smaller
   than the file itself, an extraction step otherwise; a file only in
   NEWDIR becomes an extraction step; extraction steps of files with the
   same content share one chunk. A file only in OLDDIR becomes a removal
   step (the patcher removes it only when it holds OLDDIR's content; the
   release file's [installation] keep saves a file from it). The steps are
   in the patcher's run order, difference steps first, removals last;
   chunks are numbered in that order from 0. */

struct PlannedStep {
    int is_diff;
    std::string name;     /* code page 1250, '\' between folders */
    uint32_t chunk;
};

struct Plan {
    std::vector<PlannedStep> steps;       /* run order */
    std::vector<std::string> only_old;    /* names only OLDDIR holds: the
                                             removal steps */
    uint32_t unchanged;
    uint32_t chunk_count;
};

/* Derives the plan from old_dir and new_dir with the difference generator at
   diff_level; with streams (a folder; null for none) every difference
   step's stream is kept there too (builder/stream_store.h). Returns nonzero
   on success; 0 after one message per problem found (PACK_BAD_INPUT):
   whatever read_trees (pack_trees.h) refuses. */
int plan_release(const char *old_dir, const char *new_dir, int diff_level, Plan *plan,
                 const char *streams = nullptr);

/* Writes the plan as the [[file]] and [[remove]] tables of a release file
   (UTF-8 TOML) to out. The folders' paths go into comments, every control character and
   every byte that is no UTF-8 shown as an escape, so that no path can end a
   comment or make it no TOML. */
void plan_write(const Plan *plan, const char *old_dir, const char *new_dir, FILE *out);

/* wyxpack plan: plan_release, then the tables into output (through
   output.part) or, with output null, to standard output, and a summary
   line. */
int pack_plan(const char *old_dir, const char *new_dir, const char *output, int diff_level,
              const char *streams = nullptr);

#endif
