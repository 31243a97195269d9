/* The order in which a file step writes its target: the write beside the
   target, its end on the disk, the check of what was written (through the
   handle that wrote it), the replacement (update/step_commit.h). */
#include "update/step_commit.h"

#include <stdio.h>

#include "base/disk_full.h"
#include "base/safe_write.h"
#include "base/wide_path.h"
#include "payload/own_payload.h"

/* Ends the written temporary file of beside on the disk and, with after,
   checks what it holds through the handle that wrote it, before it is
   closed; returns 1 when the closed file may take the target's place, 0
   after the boxes with the file gone. */
static int end_checked(BesideFile *beside, int filled, const char *target_path, const StepCommit *commit)
{
    if (!commit->after)
        return end_beside(beside, filled, target_path, commit->boxes);
    if (!settle_open_beside(beside, filled, target_path, commit->boxes))
        return 0;
    if (check_written_stream(beside->stream, beside->temp_path, commit->after))
        return close_open_beside(beside, target_path, commit->boxes);
    fclose(beside->stream);
    beside->stream = nullptr;
    drop_beside(beside);
    return 0;
}

int commit_step(const char *target_path, const StepCommit *commit)
{
    BesideFile beside;
    /* A sealed step tells a full disk as such, naming its target. */
    g_full_disk_target = commit->after ? target_path : nullptr;
    clear_write_failure();
    int written = begin_beside(target_path, commit->boxes, &beside);
    if (written) {
        int filled = commit->content(beside.stream, beside.temp_path, commit->context);
        written = end_checked(&beside, filled, target_path, commit);
    }
    g_full_disk_target = nullptr;
    if (commit->source)
        fclose(commit->source);
    return written && replace_by_beside(&beside, target_path, commit->boxes);
}
