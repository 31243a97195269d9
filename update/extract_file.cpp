#include <windows.h>

#include <stdio.h>

#include "base/heap.h"
#include "base/safe_write.h"
#include "payload/chunk_copy.h"
#include "payload/chunk_reader.h"
#include "payload/own_exe_path.h"
#include "payload/own_payload.h"
#include "ui/messages.h"
#include "update/extract_file.h"

/* Writes the chunk's output into a new temporary file in the target's folder
   (where the leftovers of earlier runs are removed first) and puts it in the target's place once it is on the disk (and, with
   check, holds the content the seal gives). On failure the temporary file
   is gone and the target untouched. */
static int write_beside(ChunkReader *reader, const char *exe_path, const char *target_path,
                        const StepCheck *check)
{
    char temp_path[MAX_PATH];
    char *folder = path_folder(target_path);
    if (!folder)
        return show_error(MSG_OUT_OF_MEMORY);
    remove_stale_temps(folder);
    UINT made = GetTempFileNameA(folder, "wyx", 0, temp_path);
    heap_free(folder);
    if (!made)
        return show_error_s(MSG_CREATE_FAILED, target_path);

    FILE *out = fopen(temp_path, "wb");
    if (!out) {
        show_error_s(MSG_CREATE_FAILED, target_path);
        DeleteFileA(temp_path);
        return 0;
    }
    unsigned char buffer[CHUNK_BLOCK];
    if (!copy_chunk_bytes(reader, out, chunk_output_size(reader), buffer, exe_path, target_path)) {
        fclose(out);
        DeleteFileA(temp_path);
        return 0;
    }
    if (!close_to_disk(out)) {
        show_error_s(MSG_WRITE_FAILED, target_path);
        DeleteFileA(temp_path);
        return 0;
    }
    if (check && !check_written_file(temp_path, &check->after)) {
        DeleteFileA(temp_path);
        return 0;
    }
    if (!MoveFileExA(temp_path, target_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        show_error_s(MSG_CREATE_FAILED, target_path);
        DeleteFileA(temp_path);
        return 0;
    }
    return 1;
}

int extract_file(char *target_path, uint32_t chunk_index, const StepCheck *check)
{
    char *exe_path = own_exe_path();
    if (!exe_path)
        return show_error(MSG_OUT_OF_MEMORY);

    int ok = 0;
    FILE *exe = fopen(exe_path, "rb");
    if (!exe) {
        show_error_s(MSG_OPEN_FAILED, exe_path);
    } else {
        ChunkReader *reader = chunk_open(exe, chunk_index, exe_path);
        if (reader) {
            ok = make_path_dirs(target_path) && write_beside(reader, exe_path, target_path, check);
            chunk_close(reader);
        }
        fclose(exe);
    }
    heap_free(exe_path);
    return ok;
}
