#include <windows.h>

#include <stdio.h>

#include "base/wide_path.h"
#include "base/heap.h"
#include "base/safe_write.h"
#include "payload/chunk_copy.h"
#include "payload/chunk_reader.h"
#include "payload/own_payload.h"
#include "ui/messages.h"
#include "update/extract_file.h"

/* What a failing part of an extraction tells the user: the target's
   creation failed, or its writing. */
static const BesideBoxes EXTRACT_BOXES = {
    {MSG_OUT_OF_MEMORY, BESIDE_NO_NAME}, {MSG_CREATE_FAILED, BESIDE_TARGET},
    {MSG_CREATE_FAILED, BESIDE_TARGET},  {MSG_WRITE_FAILED, BESIDE_TARGET},
    {MSG_CREATE_FAILED, BESIDE_TARGET},  0, nullptr,
};

/* Writes the chunk's output into a new temporary file in the target's folder
   (where the leftovers of earlier runs are removed first) and puts it in the
   target's place once it is on the disk (and, with check, holds the content
   the seal gives). On failure the temporary file is gone and the target
   untouched. */
static int write_beside(ChunkReader *reader, const char *exe_path, const char *target_path,
                        const StepCheck *check)
{
    BesideFile beside;
    if (!begin_beside(target_path, &EXTRACT_BOXES, &beside))
        return 0;
    unsigned char buffer[CHUNK_BLOCK];
    int copied = copy_chunk_bytes(reader, beside.stream, chunk_output_size(reader), buffer, exe_path, target_path);
    if (!end_beside(&beside, copied, target_path, &EXTRACT_BOXES))
        return 0;
    if (check && !check_written_file(beside.temp_path, &check->after)) {
        drop_beside(&beside);
        return 0;
    }
    return replace_by_beside(&beside, target_path, &EXTRACT_BOXES);
}

int extract_file(char *target_path, uint32_t chunk_index, const StepCheck *check)
{
    char *exe_path;
    FILE *exe = own_exe_open(&exe_path);
    if (!exe)
        return 0;
    int ok = 0;
    ChunkReader *reader = own_chunk_open(exe, chunk_index, exe_path);
    if (reader) {
        ok = make_path_dirs(target_path) && write_beside(reader, exe_path, target_path, check);
        chunk_close(reader);
    }
    fclose(exe);
    heap_free(exe_path);
    return ok;
}
