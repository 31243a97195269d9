#include <windows.h>

#include <stdio.h>

#include "base/heap.h"
#include "base/safe_write.h"
#include "payload/chunk_reader.h"
#include "payload/own_exe_path.h"
#include "ui/messages.h"
#include "update/extract_file.h"

/* Copies remaining bytes from the chunk to out in blocks of CHUNK_BLOCK,
   the last one shorter. Reports a failed read (naming exe_path) or write
   (naming target_path). */
static int copy_chunk(ChunkReader *reader, FILE *out, uint32_t remaining,
                      const char *exe_path, const char *target_path)
{
    unsigned char buffer[CHUNK_BLOCK];
    while (remaining) {
        uint32_t block = remaining < CHUNK_BLOCK ? remaining : CHUNK_BLOCK;
        if (chunk_read(buffer, block, 1, reader) != 1)
            return show_error_s(MSG_READ_FAILED, exe_path);
        if (fwrite(buffer, block, 1, out) != 1)
            return show_error_s(MSG_WRITE_FAILED, target_path);
        remaining -= block;
    }
    return 1;
}

/* Writes the chunk's output into a new temporary file in the target's folder
   and puts it in the target's place once it is on the disk. On failure the
   temporary file is gone and the target untouched. */
static int write_beside(ChunkReader *reader, const char *exe_path, const char *target_path)
{
    char temp_path[MAX_PATH];
    char *folder = path_folder(target_path);
    if (!folder)
        return show_error(MSG_OUT_OF_MEMORY);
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
    if (!copy_chunk(reader, out, chunk_output_size(reader), exe_path, target_path)) {
        fclose(out);
        DeleteFileA(temp_path);
        return 0;
    }
    if (!close_to_disk(out)) {
        show_error_s(MSG_WRITE_FAILED, target_path);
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

int extract_file(char *target_path, uint32_t chunk_index)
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
            ok = make_path_dirs(target_path) && write_beside(reader, exe_path, target_path);
            chunk_close(reader);
        }
        fclose(exe);
    }
    heap_free(exe_path);
    return ok;
}
