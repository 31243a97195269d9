#ifndef WYX_BUILDER_PACK_PLAN_H
#define WYX_BUILDER_PACK_PLAN_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

/* wyxpack plan: the file steps of a release, derived from the game's
   folders before the update (one or more old folders, OLDDIR) and after it
   (NEWDIR).

   A file Y of NEWDIR is looked at in each old folder k, in the order given:
   Y there with the new content needs nothing for k; Y there with another
   content is a source (Y, k); Y absent is a source (X, k) when folder k
   holds another file X with Y's new content that no file step writes (a
   moved file, rebuilt by copy commands only), else (X, k) when folder k
   holds a file X of Y's own name in another folder that NEWDIR no longer
   has and the stream from X to Y is smaller than Y (a file that moved and
   changed; the first such X by name), else the empty content (Y, k).
   Contents a name has in several folders are one source, the first
   folder's. A file with no source needs no step. One whose only source is
   the empty content becomes an extraction step; so does one none of whose
   other sources' difference stream is smaller than the file; any other a
   difference step with all its sources, tried in that order. Extraction
   steps of files with the same content share one chunk. A file that some
   old folder has and NEWDIR does not becomes a removal step, with each of
   its distinct old contents as a source (the patcher removes it only when
   it holds one of them), unless the release file's [installation] keep
   lists it. Every keep entry must name a file some old folder has (any
   letter case): one that names a folder of one, or nothing any old folder
   has, is refused. A step whose file some old folder has, with a name that
   looks like settings (settings_extension) and that the keep list does not
   name, is listed in Plan.settings for the publisher to decide. The steps
   are in the patcher's run order, difference steps
   first, removals last; chunks are numbered in that order from 0, a
   difference step's sources in order, sources of listed steps with the
   same old and new content sharing one chunk. A step whose one source is
   its own target in the first old folder lists none: with one old folder
   and no moved file, the plan is the one of a single OLDDIR. */

/* One source of a step, when a step lists them. */
struct PlannedSource {
    std::string name;     /* the file that holds the content: the step's
                             target, or for a moved file another */
    uint32_t old_folder;  /* counted from 0 */
    uint32_t chunk;       /* difference step: the chunk that rebuilds the
                             target from it */
};

struct PlannedStep {
    int is_diff;
    std::string name;     /* code page 1250, '\' between folders */
    uint32_t chunk;
    std::vector<PlannedSource> sources; /* empty: the implied one */
    int moved;            /* a source is another file */
};

struct Plan {
    std::vector<PlannedStep> steps;       /* run order */
    std::vector<std::string> only_old;    /* names only old folders hold:
                                             the removal steps */
    std::vector<std::vector<uint32_t>> removal_folders; /* by removal step:
                                             the old folder of each listed
                                             source; empty: the implied one */
    std::vector<std::string> kept;        /* names only old folders hold that
                                             the keep list saves */
    std::vector<uint32_t> settings;       /* steps (indices in steps) whose
                                             file some old folder has, that
                                             look like settings and that the
                                             keep list does not name */
    uint32_t unchanged;                   /* NEWDIR's files needing no step */
    uint32_t moved;                       /* steps with a moved source */
    uint32_t chunk_count;
    uint32_t old_count;
};

/* What plan reads. */
struct PlanInputs {
    const char *const *old_dirs;   /* old_count folders, in the order given
                                      (the sources' old folder numbers) */
    uint32_t old_count;
    const char *new_dir;
    int diff_level;
    const char *streams;           /* a folder for the streams, or null */
    const std::vector<std::string> *keep; /* code page 1250 names (any
                                      letter case) never removed; or null */
};

/* Derives the plan from the folders of inputs with the difference generator
   at diff_level; with streams every stream a difference step takes is kept
   there too (builder/stream_store.h). Returns nonzero on success; 0 after
   one message per problem found (PACK_BAD_INPUT): whatever read_trees
   (pack_trees.h) refuses of an old folder and NEWDIR (the first old folder
   refused ends the plan); then each keep entry that names a folder of an
   old folder ("--keep NAME: is a folder of PATH, not a file; ...") or
   nothing any old folder has ("--keep NAME: no old folder has this file;
   ..."), before any file is compared. */
int plan_folders(const PlanInputs *inputs, Plan *plan);

/* The extension of name (code page 1250) when it is one a settings file
   usually has (".ini", ".cfg", ".xml", ".json", ..., compared without
   regard to ASCII letter case), as the name spells it; null otherwise. */
const char *settings_extension(const std::string &name);

/* plan_folders with one old folder, no keep list. */
int plan_release(const char *old_dir, const char *new_dir, int diff_level, Plan *plan,
                 const char *streams = nullptr);

/* wyxpack plan: plan_folders, then the tables (steps_file_write,
   builder/steps_file_write.h) into output (through output.part) or, with
   output null, to standard output, one warning line on standard error per
   step of Plan.settings ("wyxpack: warning: NAME looks like a settings file
   ..."; no failure), and a summary line. */
int pack_plan_folders(const PlanInputs *inputs, const char *output);

/* pack_plan_folders with one old folder, no keep list. */
int pack_plan(const char *old_dir, const char *new_dir, const char *output, int diff_level,
              const char *streams = nullptr);

#endif
