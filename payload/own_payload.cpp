/* The check of a file the patcher has just written from its own payload
   against what its seal promised (payload/own_payload.h). */
#include "payload/own_payload.h"

#include <stdio.h>

#include "base/heap.h"
#include "payload/chunk_reader.h"
#include "payload/own_exe_path.h"
#include "payload/step_yield.h"
#include "ui/messages.h"

int check_written_file(const char *path, const SealSum *expected)
{
    unsigned char buffer[CHUNK_BLOCK];
    SealSum sum;
    FILE *file = fopen(path, "rb");
    int read = file && stream_sum(file, buffer, &sum);
    if (file)
        fclose(file);
    /* Check: a read the yield point stopped is no failure to report. */
    if (!read)
        return step_stopped() ? 0 : show_error_s(MSG_READ_FAILED, path);
    if (sums_equal(&sum, expected))
        return 1;
    char *exe_path = own_exe_path();
    if (!exe_path)
        return show_error(MSG_OUT_OF_MEMORY);
    show_error_s(MSG_DAMAGED_PATCHER, exe_path);
    heap_free(exe_path);
    return 0;
}
