/* The order in which a file step writes its target: the patcher's own
   chunk, the write beside the target, its end on the disk, the check of
   what was written, the replacement (update/step_commit.h). */
#include "update/step_commit.h"

#include <stdio.h>

#include "base/safe_write.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/chunk_reader.h"
#include "payload/own_payload.h"

int open_own_chunk(uint32_t chunk_index, const char *failure_text, OwnChunk *own)
{
    own->exe = own_exe_open(&own->exe_path);
    if (!own->exe)
        return 0;
    own->reader = own_chunk_open(own->exe, chunk_index, own->exe_path);
    if (own->reader)
        return 1;
    if (failure_text)
        show_error_s(failure_text, own->exe_path);
    fclose(own->exe);
    heap_free(own->exe_path);
    return 0;
}

void close_own_chunk(OwnChunk *own)
{
    chunk_close(own->reader);
    fclose(own->exe);
    heap_free(own->exe_path);
}

int commit_step(const char *target_path, const StepCommit *commit)
{
    BesideFile beside;
    int written = begin_beside(target_path, commit->boxes, &beside);
    if (written) {
        int filled = commit->content(beside.stream, beside.temp_path, commit->context);
        written = end_beside(&beside, filled, target_path, commit->boxes);
    }
    if (written && commit->after && !check_written_file(beside.temp_path, commit->after)) {
        drop_beside(&beside);
        written = 0;
    }
    if (commit->source)
        fclose(commit->source);
    return written && replace_by_beside(&beside, target_path, commit->boxes);
}
