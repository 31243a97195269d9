/* The check of a file the patcher has just written from its own payload
   against what its seal promised, and the opening of its chunks through the
   chain the start-up check verified (payload/own_payload.h). */
#include "payload/own_payload.h"

#include <stdio.h>

#include "base/heap.h"
#include "payload/chunk_reader.h"
#include "payload/own_exe_path.h"
#include "ui/messages.h"

int check_written_file(const char *path, const SealSum *expected)
{
    unsigned char buffer[CHUNK_BLOCK];
    SealSum sum;
    FILE *file = fopen(path, "rb");
    int read = file && stream_sum(file, buffer, &sum);
    if (file)
        fclose(file);
    if (!read)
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

ChainWalk own_chain = {CHAIN_STEP_OK, nullptr, 0, 0, 0, 0};

ChunkReader *own_chunk_open(FILE *stream, uint32_t index, const char *exe_path)
{
    if (index < own_chain.count)
        return chunk_open_at(stream, own_chain.links[index].position, own_chain.links[index].size_word, exe_path);
    return chunk_open(stream, index, exe_path);
}
