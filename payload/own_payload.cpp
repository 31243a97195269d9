/* The check of a file the patcher has just written from its own payload
   against what its seal promised, and the reading of a whole file's sum
   (payload/own_payload.h). */
#include "base/wide_path.h"
#include "payload/own_payload.h"

#include <stdio.h>

#include "base/heap.h"
#include "payload/chunk_reader.h"
#include "payload/own_exe_path.h"
#include "ui/messages.h"

PathSum path_sum(const char *path, SealSum *sum)
{
    unsigned char buffer[CHUNK_BLOCK];
    FILE *file = open_path(path, "rb");
    if (!file)
        return PATH_SUM_NOT_OPENED;
    int read = stream_sum(file, buffer, sum);
    fclose(file);
    return read ? PATH_SUM_READ : PATH_SUM_UNREADABLE;
}

int check_written_file(const char *path, const SealSum *expected)
{
    SealSum sum;
    if (path_sum(path, &sum) != PATH_SUM_READ)
        return show_error_s(MSG_READ_FAILED, path);
    if (sums_equal(&sum, expected))
        return 1;
    char *exe_path = own_exe_path();
    if (!exe_path)
        return show_error(MSG_OUT_OF_MEMORY);
    show_error_s(MSG_DAMAGED_PATCHER, exe_path);
    heap_free(exe_path);
    return 0;
}
