/* One difference step under Windows: the target's source read and judged
   against the seal, the target rebuilt beside it from the patcher's own
   difference stream and put in its place (update/patch_file.h). */
#include "update/patch_file.h"

#include <windows.h>

#include <stdio.h>

#include "base/safe_write.h"
#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "payload/chunk_reader.h"
#include "payload/diff_patch.h"
#include "payload/own_payload.h"
#include "payload/seal.h"
#include "payload/step_yield.h"
#include "update/step_commit.h"

/* What a failing part of a patch tells the user: the target's folder
   name cannot be had (the open-failure text naming the target), no
   temporary name, or the temporary file cannot be written (naming it); a
   target that cannot be replaced is one that cannot be deleted, or, when
   another program holds it, one in use. */
static const BesideBoxes PATCH_BOXES = {
    {MSG_OPEN_FAILED, BESIDE_TARGET},  {MSG_TEMP_FILE_FAILED, BESIDE_NO_NAME},
    {MSG_WRITE_FAILED, BESIDE_TEMP},   {MSG_DELETE_FAILED, BESIDE_TARGET}, 1, MSG_RENAME_FAILED, {MSG_FILE_IN_USE, BESIDE_TARGET},
};

/* The same for a step that makes its target (rebuilt from another file or
   from nothing, the target absent): a new file that cannot take its name
   is one that cannot be created, and its temporary file goes. Up to the
   replacement its boxes are PATCH_BOXES'. */
static const BesideBoxes MAKE_BOXES = {
    {MSG_OPEN_FAILED, BESIDE_TARGET},  {MSG_TEMP_FILE_FAILED, BESIDE_NO_NAME},
    {MSG_WRITE_FAILED, BESIDE_TEMP},   {MSG_CREATE_FAILED, BESIDE_TARGET}, 0, nullptr, {MSG_FILE_IN_USE, BESIDE_TARGET},
};

namespace {

/* What a rebuild reads: the old content (old_file, source_path; null for
   the empty file) and the chunk of the stream. */
struct RebuildFrom {
    FILE *old_file;
    const char *source_path;
    uint32_t chunk_index;
};

} // namespace

/* The step's content (StepContent): applies the stream of the chunk to the
   old file, writing temp. Opens and releases the executable and the chunk
   (a chunk that cannot be opened with a second box naming the
   executable). */
static int rebuild(FILE *temp, const char *temp_path, void *context)
{
    const RebuildFrom *from = static_cast<const RebuildFrom *>(context);
    OwnChunk own;
    if (!open_own_chunk(from->chunk_index, MSG_OPEN_FAILED, &own))
        return 0;
    int ok = apply_diff(from->old_file, temp, own.reader, from->source_path, temp_path, own.exe_path);
    close_own_chunk(&own);
    return ok;
}

namespace {

/* What the step's files hold, against its check. */
enum TargetState { TARGET_OLD, TARGET_DONE, TARGET_OTHER, TARGET_UNREADABLE };

} // namespace

/* Reads old_file (the source, open "rb"; null for an absent source, the
   empty file) whole and, when the source is not the target, the target
   too, and tells which content they hold; leaves old_file at its start. */
static TargetState target_state(FILE *old_file, const char *target_path, const StepCheck *check)
{
    unsigned char buffer[CHUNK_BLOCK];
    SealSum old = {0, 0};
    if (old_file && (!stream_sum(old_file, buffer, &old) || fseek(old_file, 0, SEEK_SET) != 0))
        return TARGET_UNREADABLE;
    SealSum target = old;
    int target_read = old_file != nullptr;
    if (check->source_path)
        target_read = path_sum(target_path, &target) == PATH_SUM_READ;
    if (target_read && (sums_equal(&target, &check->after) || sums_equal(&target, &check->final_content)))
        return TARGET_DONE;
    return sums_equal(&old, &check->before) ? TARGET_OLD : TARGET_OTHER;
}

/* 1 when a source that cannot be opened stands for the empty file: with
   check, whose old content is the empty one, and only when it is absent. */
static int absent_empty_source(const char *source_path, const StepCheck *check)
{
    return check && sum_is_empty(&check->before) &&
           path_attributes(source_path) == INVALID_FILE_ATTRIBUTES;
}

int patch_file(const char *target_path, uint32_t chunk_index, const StepCheck *check)
{
    const char *source_path = check && check->source_path ? check->source_path : target_path;
    FILE *old_file = open_path(source_path, "rb");
    if (!old_file && !absent_empty_source(source_path, check))
        return show_error_s(MSG_OPEN_FAILED, source_path);
    /* A step whose source is another file, or nothing, makes its target. */
    int makes_target = source_path != target_path || !old_file;
    /* A source just found old by the check before the run is not read again. */
    TargetState state = check && !check->before_known ? target_state(old_file, target_path, check) : TARGET_OLD;
    if (state == TARGET_OLD) {
        RebuildFrom from = {old_file, source_path, chunk_index};
        /* The old file is closed before the replacement: an open file is
           not replaced. */
        StepCommit commit = {rebuild, &from, makes_target ? &MAKE_BOXES : &PATCH_BOXES,
                             check ? &check->after : nullptr, old_file};
        return commit_step(target_path, &commit);
    }
    /* Check: a read the yield point stopped is no failure to report. */
    if (state == TARGET_UNREADABLE && !step_stopped())
        show_error_s(MSG_READ_FAILED, source_path);
    else if (state == TARGET_OTHER)
        show_error_s(MSG_OTHER_VERSION, source_path);
    if (old_file)
        fclose(old_file);
    /* A target that already holds its new content is left as it is. */
    return state == TARGET_DONE;
}
