#ifndef WYX_UPDATE_TARGET_CHECK_H
#define WYX_UPDATE_TARGET_CHECK_H

#include <stdint.h>

#include "payload/seal.h"
#include "update/manifest_view.h"

/* The check of every target before the run's first write, with a sealed
   payload: every target a difference step rebuilds must hold the step's
   old content, or already its new one or the one the whole run leaves it
   with. The run writes nothing unless all do. What the check read is kept,
   so that no step reads its target a second time. Removal steps refuse
   nothing: a file to be removed that holds another content stays, and its
   step tells so (update/removal.h). */

/* What the check found for one file step. */
enum StepTarget {
    STEP_UNCHECKED, /* not looked at: the step reads its target itself */
    STEP_REBUILD,   /* difference step: the target holds the old content */
    STEP_WRITE,     /* extraction step: the target is to be written */
    STEP_DONE       /* the target holds the step's new content or its final
                       one already: nothing is written, " OK" */
};

/* Why a target was refused: it cannot be opened, it cannot be read whole,
   or it holds another content. */
enum TargetRefusal { REFUSED_NOT_OPENED, REFUSED_UNREADABLE, REFUSED_OTHER };

struct TargetFindings {
    StepTarget *steps;        /* one per file step, by its place in run
                                 order (RunStep.number) */
    uint32_t *refused;        /* the targets refused (indices of the
                                 file-name table), each once, in run order */
    uint32_t refused_count;
    TargetRefusal first_refusal; /* why refused[0] was refused */
};

/* Checks, against seal, every file step of view in run order, reading each
   target (the absolute paths of target_paths, update/manifest.h) once and
   following what the steps before make of it. Returns 1 with *found filled
   (refused_count 0: the run may go on); 0 after the out-of-memory box, with
   nothing held. */
int check_targets(const Seal *seal, const ManifestView *view, TargetFindings *found);

/* Releases what check_targets filled; a zeroed record is released too. */
void release_targets(TargetFindings *found);

#endif
