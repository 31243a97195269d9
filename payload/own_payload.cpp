/* The check of a file the patcher has just written from its own payload
   against what its seal promised, and the opening of its chunks through
   the chain the start-up check verified (payload/own_payload.h). */
#include "base/wide_path.h"
#include "payload/own_payload.h"

#include <stdio.h>

#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/chunk_reader.h"
#include "payload/own_exe_path.h"
#include "payload/step_yield.h"

int check_written_stream(FILE *stream, const char *path, const SealSum *expected)
{
    SealSum sum;
    unsigned char buffer[CHUNK_BLOCK];
    /* Check: a read the yield point stopped is no failure to report. */
    if (fseek(stream, 0, SEEK_SET) != 0 || !stream_sum(stream, buffer, &sum))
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

ChainWalk g_own_chain = {CHAIN_STEP_OK, nullptr, 0, 0, 0, 0};

FILE *own_exe_open(char **exe_path)
{
    FILE *stream = nullptr;
    *exe_path = own_exe_path();
    if (!*exe_path) {
        show_error(MSG_OUT_OF_MEMORY);
    } else if (!(stream = open_path(*exe_path, "rb"))) {
        show_error_s(MSG_OPEN_FAILED, *exe_path);
        heap_free(*exe_path);
        *exe_path = nullptr;
    }
    return stream;
}

ChunkReader *own_chunk_open(FILE *stream, uint32_t index, const char *exe_path)
{
    if (index < g_own_chain.count)
        return chunk_open_at(stream, g_own_chain.links[index].position, g_own_chain.links[index].size_word, exe_path);
    return chunk_open(stream, index, exe_path);
}

/* The executable an earlier step of the run left open, and its path
   (keep_own_exe); null when none. */
static FILE *g_kept_exe = nullptr;
static char *g_kept_exe_path = nullptr;
static int g_keeping_exe = 0;

void keep_own_exe(void)
{
    release_own_exe();
    g_keeping_exe = 1;
}

void release_own_exe(void)
{
    if (g_kept_exe)
        fclose(g_kept_exe);
    heap_free(g_kept_exe_path);
    g_kept_exe = nullptr;
    g_kept_exe_path = nullptr;
    g_keeping_exe = 0;
}

int open_own_chunk(uint32_t chunk_index, const char *failure_text, OwnChunk *own)
{
    own->exe = g_kept_exe;
    own->exe_path = g_kept_exe_path;
    g_kept_exe = nullptr;
    g_kept_exe_path = nullptr;
    if (!own->exe)
        own->exe = own_exe_open(&own->exe_path);
    if (!own->exe)
        return 0;
    own->reader = own_chunk_open(own->exe, chunk_index, own->exe_path);
    if (own->reader)
        return 1;
    if (failure_text)
        show_error_s(failure_text, own->exe_path);
    fclose(own->exe);
    heap_free(own->exe_path);
    return 0;
}

void close_own_chunk(OwnChunk *own)
{
    chunk_close(own->reader);
    /* Check: a stream whose read failed is not trusted for the next step. */
    if (g_keeping_exe && !ferror(own->exe)) {
        g_kept_exe = own->exe;
        g_kept_exe_path = own->exe_path;
    } else {
        fclose(own->exe);
        heap_free(own->exe_path);
    }
}
