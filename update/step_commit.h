#ifndef WYX_UPDATE_STEP_COMMIT_H
#define WYX_UPDATE_STEP_COMMIT_H

#include <stdio.h>

#include "base/safe_write.h"
#include "payload/seal.h"

/* How a file step of the run writes its target, one order for the
   difference step (update/patch_file.h) and the extraction step
   (update/extract_file.h): the step opens a chunk of the patcher's own file
   (open_own_chunk, payload/own_payload.h), then commit_step writes the new
   content into a temporary file beside the target, ends it on the disk,
   checks what was written against the seal and only then puts it in the
   target's place.
   The extraction step opens its chunk before it makes any folder or file,
   so that a missing or damaged chunk changes nothing; the difference step
   opens it while it writes, once its temporary file is made. */

/* What a step writes: its new content into temp, the open temporary file
   at temp_path, from what context holds. Returns 1 when all of it went in;
   0 after its own boxes, or without one when the yield point stopped the
   step (payload/step_yield.h). */
typedef int (*StepContent)(FILE *temp, const char *temp_path, void *context);

/* One write of a target. */
struct StepCommit {
    StepContent content;      /* writes the new content */
    void *context;            /* what content reads */
    const BesideBoxes *boxes; /* what each part of the write beside the
                                 target shows when it fails */
    const SealSum *after;     /* what the written file must hold; null: not
                                 checked (a payload without a seal) */
    FILE *source;             /* a file content reads, closed before the
                                 replacement (an open file is not replaced);
                                 null for none */
};

/* Writes target_path's new content beside it and puts it in its place, in
   this order: begin_beside (which first removes the leftovers of earlier
   runs from the target's folder and makes the temporary file, "wyx"
   prefix), commit's content, end_beside (the file on the disk); with
   commit's after, settle_open_beside, check_written_stream through the
   handle that wrote the file and close_open_beside in its place; commit's
   source closed, and
   replace_by_beside, so that at no moment is the target missing or
   half-written. The source is closed in every case. Returns 1 when the
   target holds the new content; 0 after the boxes, in the order of the
   work:
     boxes' folder box      the target's folder name cannot be allocated
     boxes' temp_name box   no temporary file can be made and opened in
                            the folder
     content's boxes        the content cannot be written
     boxes' write box       the temporary file cannot be flushed to the
                            disk and closed
     check_written_stream's with after: the written file cannot be read
       texts                back or does not hold after
     boxes' write box       with after: the temporary file cannot be closed
     boxes' replace box,    the temporary file cannot take the target's
       or their rename_text place (base/safe_write.h: replace_by_beside)
   and 0 without a box when the yield point stops the step. After every
   failure but the one of rename_text the target is as it was and the
   temporary file is gone; rename_text's failure leaves the complete new
   content in the temporary file, for the user to rename by hand. */
int commit_step(const char *target_path, const StepCommit *commit);

#endif
