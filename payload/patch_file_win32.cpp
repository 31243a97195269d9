#include <windows.h>

#include <stdio.h>

#include "base/wide_path.h"
#include "base/heap.h"
#include "base/safe_write.h"
#include "payload/diff_patch.h"
#include "payload/own_payload.h"
#include "payload/step_yield.h"
#include "ui/messages.h"

/* What a failing part of a patch tells the user: the target's folder
   name cannot be had (the open-failure text naming the target), no
   temporary name, or the temporary file cannot be written (naming it); a
   target that cannot be replaced is one that cannot be deleted. */
static const BesideBoxes PATCH_BOXES = {
    {MSG_OPEN_FAILED, BESIDE_TARGET},  {MSG_TEMP_FILE_FAILED, BESIDE_NO_NAME},
    {MSG_CREATE_FAILED, BESIDE_TEMP},  {MSG_WRITE_FAILED, BESIDE_TEMP},
    {MSG_DELETE_FAILED, BESIDE_TARGET}, 1, MSG_RENAME_FAILED,
};

/* The same for a step that makes its target (rebuilt from another file or
   from nothing, the target absent): a new file that cannot take its name
   is one that cannot be created, and its temporary file goes. */
static const BesideBoxes MAKE_BOXES = {
    {MSG_OPEN_FAILED, BESIDE_TARGET},  {MSG_TEMP_FILE_FAILED, BESIDE_NO_NAME},
    {MSG_CREATE_FAILED, BESIDE_TEMP},  {MSG_WRITE_FAILED, BESIDE_TEMP},
    {MSG_CREATE_FAILED, BESIDE_TARGET}, 0, nullptr,
};

/* Applies the stream of chunk chunk_index of the patcher's own executable to
   old_file (source_path; null for the empty file), writing temp. Opens and releases the executable path, the
   executable and the reader; reports every failure (a chunk that cannot be
   opened with a second box naming the executable). */
static int rebuild(FILE *old_file, FILE *temp, uint32_t chunk_index, const char *source_path,
                   const char *temp_path)
{
    char *exe_path;
    FILE *exe = own_exe_open(&exe_path);
    if (!exe)
        return 0;
    int ok = 0;
    ChunkReader *reader = own_chunk_open(exe, chunk_index, exe_path);
    if (!reader) {
        show_error_s(MSG_OPEN_FAILED, exe_path);
    } else {
        ok = apply_diff(old_file, temp, reader, source_path, temp_path, exe_path);
        chunk_close(reader);
    }
    fclose(exe);
    heap_free(exe_path);
    return ok;
}

/* Writes the new content of target_path, rebuilt from old_file (null: the
   empty file), into a new temporary file beside it (beside) and brings
   that file to the disk. With check, the file must then
   hold the step's new content. On failure the temporary file is gone. */
static int write_new_file(FILE *old_file, uint32_t chunk_index, const char *target_path,
                          BesideFile *beside, const StepCheck *check)
{
    if (!begin_beside(target_path, &PATCH_BOXES, beside))
        return 0;
    int rebuilt = rebuild(old_file, beside->stream, chunk_index, check && check->source_path ? check->source_path : target_path,
                          beside->temp_path);
    if (!end_beside(beside, rebuilt, target_path, &PATCH_BOXES))
        return 0;
    if (check && !check_written_file(beside->temp_path, &check->after)) {
        drop_beside(beside);
        return 0;
    }
    return 1;
}

/* What the step's files hold, against its check. */
enum TargetState { TARGET_OLD, TARGET_DONE, TARGET_OTHER, TARGET_UNREADABLE };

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
    BesideFile beside;
    const char *source_path = check && check->source_path ? check->source_path : target_path;
    FILE *old_file = open_path(source_path, "rb");
    if (!old_file && !absent_empty_source(source_path, check))
        return show_error_s(MSG_OPEN_FAILED, source_path);
    /* A step whose source is another file, or nothing, makes its target. */
    int makes_target = source_path != target_path || !old_file;
    /* A source just found old by the check before the run is not read again. */
    TargetState state = check && !check->before_known ? target_state(old_file, target_path, check) : TARGET_OLD;
    int ok = 0;
    /* Check: a read the yield point stopped is no failure to report. */
    if (state == TARGET_UNREADABLE && !step_stopped())
        show_error_s(MSG_READ_FAILED, source_path);
    else if (state == TARGET_OTHER)
        show_error_s(MSG_OTHER_VERSION, source_path);
    else if (state == TARGET_OLD)
        ok = write_new_file(old_file, chunk_index, target_path, &beside, check);
    if (old_file)
        fclose(old_file);
    /* A target that already holds its new content is left as it is. */
    if (state == TARGET_DONE)
        return 1;
    if (!ok)
        return 0;
    /* The old file is closed by now: an open file is not replaced. */
    return replace_by_beside(&beside, target_path, makes_target ? &MAKE_BOXES : &PATCH_BOXES);
}
