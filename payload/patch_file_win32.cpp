#include <windows.h>

#include <stdio.h>

#include "base/heap.h"
#include "base/safe_write.h"
#include "payload/diff_patch.h"
#include "payload/own_exe_path.h"
#include "payload/own_payload.h"
#include "ui/messages.h"

/* Creates an empty temporary file ("wyx" prefix) in the folder of
   target_path, once the leftovers of earlier runs there are gone, and puts
   its path into temp_path (MAX_PATH characters).
   Reports a folder name that cannot be allocated (the open-failure text
   naming the target) or a failed GetTempFileNameA. */
static int make_temp_file(const char *target_path, char *temp_path)
{
    char *folder = path_folder(target_path);
    if (!folder)
        return show_error_s(MSG_OPEN_FAILED, target_path);
    remove_stale_temps(folder);
    UINT made = GetTempFileNameA(folder, "wyx", 0, temp_path);
    heap_free(folder);
    if (!made)
        return show_error(MSG_TEMP_FILE_FAILED);
    return 1;
}

/* Applies the stream of chunk chunk_index of the patcher's own executable to
   old_file, writing temp. Opens and releases the executable path, the
   executable and the reader; reports every failure (a chunk that cannot be
   opened with a second box naming the executable). */
static int rebuild(FILE *old_file, FILE *temp, uint32_t chunk_index, const char *target_path,
                   const char *temp_path)
{
    int ok = 0;
    FILE *exe = nullptr;
    ChunkReader *reader = nullptr;
    char *exe_path = own_exe_path();
    if (!exe_path)
        show_error(MSG_OUT_OF_MEMORY);
    else if (!(exe = fopen(exe_path, "rb")))
        show_error_s(MSG_OPEN_FAILED, exe_path);
    else if (!(reader = chunk_open(exe, chunk_index, exe_path)))
        show_error_s(MSG_OPEN_FAILED, exe_path);
    else
        ok = apply_diff(old_file, temp, reader, target_path, temp_path, exe_path);

    if (reader)
        chunk_close(reader);
    if (exe)
        fclose(exe);
    heap_free(exe_path);
    return ok;
}

/* Writes the new content of target_path into a new temporary file beside it
   and brings that file to the disk; its path goes into temp_path. With
   check, the file must then hold the step's new content. On failure the
   temporary file is gone. */
static int write_new_file(FILE *old_file, uint32_t chunk_index, const char *target_path,
                          char *temp_path, const StepCheck *check)
{
    if (!make_temp_file(target_path, temp_path))
        return 0;
    int ok = 0;
    FILE *temp = fopen(temp_path, "wb");
    if (!temp) {
        show_error_s(MSG_CREATE_FAILED, temp_path);
    } else if (!rebuild(old_file, temp, chunk_index, target_path, temp_path)) {
        fclose(temp);
    } else if (!close_to_disk(temp)) {
        /* A full disk shows up here, when the last blocks are flushed. */
        show_error_s(MSG_WRITE_FAILED, temp_path);
    } else {
        ok = !check || check_written_file(temp_path, &check->after);
    }
    if (!ok)
        DeleteFileA(temp_path);
    return ok;
}

/* What the target holds, against the step's check. */
enum TargetState { TARGET_OLD, TARGET_DONE, TARGET_OTHER, TARGET_UNREADABLE };

/* Reads old_file whole and tells which content it holds; leaves it at its
   start. */
static TargetState target_state(FILE *old_file, const StepCheck *check)
{
    unsigned char buffer[CHUNK_BLOCK];
    SealSum sum;
    if (!stream_sum(old_file, buffer, &sum) || fseek(old_file, 0, SEEK_SET) != 0)
        return TARGET_UNREADABLE;
    if (sums_equal(&sum, &check->after) || sums_equal(&sum, &check->final_content))
        return TARGET_DONE;
    return sums_equal(&sum, &check->before) ? TARGET_OLD : TARGET_OTHER;
}

int patch_file(const char *target_path, uint32_t chunk_index, const StepCheck *check)
{
    char temp_path[MAX_PATH];
    FILE *old_file = fopen(target_path, "rb");
    if (!old_file)
        return show_error_s(MSG_OPEN_FAILED, target_path);
    TargetState state = check ? target_state(old_file, check) : TARGET_OLD;
    int ok = 0;
    if (state == TARGET_UNREADABLE)
        show_error_s(MSG_READ_FAILED, target_path);
    else if (state == TARGET_OTHER)
        show_error_s(MSG_OTHER_VERSION, target_path);
    else if (state == TARGET_OLD)
        ok = write_new_file(old_file, chunk_index, target_path, temp_path, check);
    fclose(old_file);
    /* A target that already holds its new content is left as it is. */
    if (state == TARGET_DONE)
        return 1;
    if (!ok)
        return 0;

    /* One call puts the new file in the target's place: at every moment the
       target holds either its old or its new content. */
    if (MoveFileExA(temp_path, target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 1;
    if (GetFileAttributesA(target_path) == INVALID_FILE_ATTRIBUTES)
        /* The target went away beside us: the temporary file now holds the
           only copy, so it stays for the user to rename by hand. */
        return show_error_ss(MSG_RENAME_FAILED, temp_path, target_path);
    show_error_s(MSG_DELETE_FAILED, target_path);
    DeleteFileA(temp_path);
    return 0;
}
