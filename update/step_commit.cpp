/* The order in which a file step writes its target: the write beside the
   target, its end on the disk, the check of what was written, the
   replacement (update/step_commit.h). */
#include "update/step_commit.h"

#include <stdio.h>

#include "base/disk_full.h"
#include "base/safe_write.h"
#include "base/wide_path.h"
#include "payload/own_payload.h"

int commit_step(const char *target_path, const StepCommit *commit)
{
    BesideFile beside;
    /* A sealed step tells a full disk as such, naming its target. */
    g_full_disk_target = commit->after ? target_path : nullptr;
    clear_write_failure();
    int written = begin_beside(target_path, commit->boxes, &beside);
    if (written) {
        int filled = commit->content(beside.stream, beside.temp_path, commit->context);
        written = end_beside(&beside, filled, target_path, commit->boxes);
    }
    if (written && commit->after && !check_written_file(beside.temp_path, commit->after)) {
        drop_beside(&beside);
        written = 0;
    }
    g_full_disk_target = nullptr;
    if (commit->source)
        fclose(commit->source);
    return written && replace_by_beside(&beside, target_path, commit->boxes);
}
