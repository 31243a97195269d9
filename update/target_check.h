#ifndef WYX_UPDATE_TARGET_CHECK_H
#define WYX_UPDATE_TARGET_CHECK_H

#include <stdint.h>

#include "payload/seal.h"
#include "update/manifest_view.h"

/* The check of every target before the run's first write, with a sealed
   payload: every difference step must find its target holding already its
   new content or the one the whole run leaves it with, or one of the old
   contents it accepts (its sources, update/manifest_view.h: step_sources)
   in the file that source names. The run writes nothing unless all do.
   What the check read is kept, so that no step reads its source a second
   time, and which source each step rebuilds from. Removal steps refuse
   nothing: a file to be removed that holds another content stays, and its
   step tells so (update/removal.h). */

/* What the check found for one file step. */
enum StepTarget {
    STEP_UNCHECKED, /* not looked at: the step reads its target itself */
    STEP_REBUILD,   /* difference step: a source holds its old content */
    STEP_WRITE,     /* extraction step: the target is to be written */
    STEP_DONE       /* the target holds the step's new content or its final
                       one already: nothing is written, " OK" */
};

/* Why a file was refused: it is not there at all; it is there but another
   program holds it, or it cannot be opened otherwise (a folder, no
   access); it cannot be read whole; or it holds another content (its size
   alone may tell). */
enum TargetRefusal { REFUSED_ABSENT, REFUSED_HELD, REFUSED_NOT_OPENED, REFUSED_UNREADABLE, REFUSED_OTHER };

struct TargetFindings {
    StepTarget *steps;        /* one per file step, by its place in run
                                 order (RunStep.number) */
    uint32_t *chosen;         /* one per file step, likewise: for
                                 STEP_REBUILD the source (k of
                                 step_source) it rebuilds from, else 0 */
    uint32_t *refused;        /* the files refused (indices of the
                                 file-name table), each once, in run order */
    TargetRefusal *reasons;   /* why each of them was, likewise */
    uint32_t refused_count;
    TargetRefusal first_refusal; /* why refused[0] was refused */
    uint64_t *target_sizes;   /* one per file step, likewise: the bytes its
                                 target holds as the step meets it (what
                                 the steps before leave), 0 when absent or
                                 its size cannot be had; the room the run
                                 needs is reckoned from it
                                 (update/space_check.h) */
};

/* Checks, against seal, every file step of view in run order, reading each
   file (the absolute paths of g_target_paths, update/manifest.h) at most
   once and following what the steps before make of it (a step's target
   takes its new content; a file a step reads under another name is
   written by no step before it, update/manifest.h). Per difference step:
   its target already holding its new or final content is STEP_DONE; else
   the first of its sources, in order, whose file holds the source's
   content (the seal's seal_source_sum; a source of size 0 is held by an
   absent file too) is chosen, STEP_REBUILD, where a source in another file
   than the target (a moved file's other name) counts only while the target
   is absent, so that a file the player has is never replaced from another;
   else the step is refused, naming its target when that is there (in any
   state but absent), else its first source's file. An extraction step
   whose target holds its content is STEP_DONE, else STEP_WRITE. A file
   whose first source is another file is read only when its target is
   absent. A file's size is had first, reading none of it (all 64 bits:
   a 5 GiB file is no 1 GiB one), and the file is read only when a content
   it is held against has that size: one of another size holds none of
   them, whatever its bytes. The yield point (payload/step_yield.h) is
   called once a step and while a file is read: when it stops the check,
   check_targets returns 1 with what it had found, which the caller drops.
   Returns 1 with *found filled (refused_count 0: the run may go
   on); 0 after the out-of-memory box, with nothing held. */
int check_targets(const Seal *seal, const ManifestView *view, TargetFindings *found);

/* What difference step step, found STEP_REBUILD by check_targets against
   seal, rebuilds from: sets check (as seal_step_check filled it) to the
   chosen source's content as before, that source's file as source_path
   when it is not the target (null else), before_known 1; returns the
   chosen source's chunk. */
uint32_t found_source(const TargetFindings *found, const Seal *seal, const ManifestView *view, const RunStep *step,
                      StepCheck *check);

/* Releases what check_targets filled; a zeroed record is released too. */
void release_targets(TargetFindings *found);

#endif
