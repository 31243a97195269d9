/* One extraction step: a chunk of the patcher's own payload written whole
   as its target (update/extract_file.h). */
#include "update/extract_file.h"

#include <stdio.h>

#include "base/safe_write.h"
#include "messages/catalogue.h"
#include "payload/chunk_copy.h"
#include "payload/chunk_reader.h"
#include "payload/own_payload.h"
#include "update/make_path_dirs.h"
#include "update/step_commit.h"

/* What a failing part of an extraction tells the user: the target's
   creation failed, or its writing; a target another program holds, that
   it is in use. */
static const BesideBoxes EXTRACT_BOXES = {
    {MSG_OUT_OF_MEMORY, BESIDE_NO_NAME}, {MSG_CREATE_FAILED, BESIDE_TARGET},
    {MSG_WRITE_FAILED, BESIDE_TARGET},   {MSG_CREATE_FAILED, BESIDE_TARGET},
    0, nullptr, {MSG_FILE_IN_USE, BESIDE_TARGET},
};

namespace {

/* What an extraction writes: the open chunk, for target_path. */
struct ExtractFrom {
    const OwnChunk *own;
    const char *target_path;
};

} // namespace

/* The step's content (StepContent): the chunk's whole output, a write
   failure naming the target. */
static int copy_chunk(FILE *temp, const char *, void *context)
{
    const ExtractFrom *from = static_cast<const ExtractFrom *>(context);
    unsigned char buffer[CHUNK_BLOCK];
    ChunkReader *reader = from->own->reader;
    return copy_chunk_bytes(reader, temp, chunk_output_size(reader), buffer, from->own->exe_path,
                            from->target_path);
}

int extract_file(char *target_path, uint32_t chunk_index, const StepCheck *check)
{
    OwnChunk own;
    if (!open_own_chunk(chunk_index, nullptr, &own))
        return 0;
    ExtractFrom from = {&own, target_path};
    StepCommit commit = {copy_chunk, &from, &EXTRACT_BOXES, check ? &check->after : nullptr, nullptr};
    int ok = make_path_dirs(target_path) && commit_step(target_path, &commit);
    close_own_chunk(&own);
    return ok;
}
