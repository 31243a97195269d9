/* The chunk reader: one chunk of the container, stored or inflated
   (payload/chunk_reader.h). */
#include "payload/chunk_reader.h"

#include <string.h>

#include "base/little_endian.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/chain_walk.h"
#include "payload/pe_fields.h"

/* Reads one little-endian 32-bit word at the stream's position. */
static int read_word(FILE *stream, uint32_t *word)
{
    unsigned char b[4];
    if (fread(b, 1, 4, stream) != 4)
        return 0;
    *word = load_le32(b);
    return 1;
}

static int seek_to(FILE *stream, int32_t position)
{
    return fseek(stream, (long)position, SEEK_SET) == 0;
}

/* Walks from the end of the container (the end of the file, or where the
   certificate table of a signed patcher begins) to the start of chunk
   index's payload and gives that chunk's size word. The stream then stands
   at the payload. */
static int find_chunk(FILE *stream, uint32_t index, uint32_t *size_word)
{
    uint32_t end, file_size;
    if (!find_container_end(stream, &end, &file_size))
        return 0;
    uint32_t position = end;
    for (uint32_t k = 0; k <= index; k++) {
        if (chain_step(stream, 0, &position, size_word) != CHAIN_STEP_OK)
            return 0;
    }
    return 1;
}

ChunkReader *chunk_open(FILE *stream, uint32_t index, const char *file_name)
{
    uint32_t n = 0;
    long p = -1;
    if (find_chunk(stream, index, &n))
        p = ftell(stream);
    /* Check: positions are signed 32-bit (a failed tell gives -1). */
    if (p < 0 || p > 0x7FFFFFFFL) {
        show_error_s(MSG_READ_FAILED, file_name);
        return nullptr;
    }
    return chunk_open_at(stream, (uint32_t)p, n, file_name);
}

ChunkReader *chunk_open_stored(FILE *stream, uint32_t position, uint32_t length, const char *file_name)
{
    /* Check: positions are signed 32-bit, also the end of the data. */
    if (position > 0x7FFFFFFFu || length > 0x7FFFFFFFu - position) {
        show_error_s(MSG_READ_FAILED, file_name);
        return nullptr;
    }
    ChunkReader *reader = static_cast<ChunkReader *>(heap_alloc(sizeof(ChunkReader)));
    if (!reader) {
        show_error(MSG_OUT_OF_MEMORY);
        return nullptr;
    }
    memset(reader, 0, sizeof *reader);
    reader->stream = stream;
    reader->remaining = length;
    reader->output_size = length;
    reader->compressed_size = 0;
    reader->position = (int32_t)position;
    return reader;
}

ChunkReader *chunk_open_at(FILE *stream, uint32_t p, uint32_t n, const char *file_name)
{
    if (!size_word_compressed(n))
        return chunk_open_stored(stream, p, n, file_name);

    uint32_t m = size_word_magnitude(n);
    /* Check: a compressed payload holds the output-size word and at least one
       byte of stream; -2147483648 has no positive magnitude in 32 bits. Its
       start must also be a signed 32-bit position that leaves room for the
       output-size word. */
    if (m < CHUNK_COMPRESSED_MIN || m > 0x7FFFFFFFu || p > 0x7FFFFFFFu - 4) {
        show_error_s(MSG_READ_FAILED, file_name);
        return nullptr;
    }
    ChunkReader *reader = static_cast<ChunkReader *>(heap_alloc(sizeof(ChunkReader)));
    if (!reader) {
        show_error(MSG_OUT_OF_MEMORY);
        return nullptr;
    }
    memset(reader, 0, sizeof *reader);
    reader->stream = stream;
    if (!seek_to(stream, (int32_t)p) || !read_word(stream, &reader->output_size)) {
        heap_free(reader);
        show_error_s(MSG_READ_FAILED, file_name);
        return nullptr;
    }
    if (inflateInit(&reader->inflater) != Z_OK) {
        heap_free(reader);
        show_error(MSG_OUT_OF_MEMORY);
        return nullptr;
    }
    reader->inflater.avail_in = 0;
    reader->remaining = m - 4;
    reader->compressed_size = m - 4;
    reader->position = (int32_t)p + 4;
    return reader;
}

uint32_t chunk_output_size(const ChunkReader *reader)
{
    return reader->output_size;
}

int chunk_read_stored(void *buffer, uint32_t length, ChunkReader *reader)
{
    if (length == 0)
        return 1;
    uint32_t count = length < reader->remaining ? length : reader->remaining;
    if (!seek_to(reader->stream, reader->position))
        return 0;
    if (count == 0 || fread(buffer, 1, count, reader->stream) != count)
        return 0;
    reader->position += (int32_t)count;
    reader->remaining -= count;
    return count == length;
}

int chunk_read_inflated(void *buffer, uint32_t length, ChunkReader *reader)
{
    if (length == 0)
        return 1;
    z_stream *z = &reader->inflater;
    z->next_out = static_cast<Bytef *>(buffer);
    z->avail_out = length;
    int result;
    do {
        if (z->avail_in == 0) {
            if (reader->remaining == 0)
                return 0;
            uint32_t f = reader->remaining < CHUNK_BLOCK ? reader->remaining : CHUNK_BLOCK;
            z->next_in = reader->input;
            z->avail_in = f;
            if (!seek_to(reader->stream, reader->position) ||
                fread(reader->input, 1, f, reader->stream) != f) {
                z->avail_in = 0;
                return 0;
            }
            reader->position += (int32_t)f;
            reader->remaining -= f;
        }
        result = inflate(z, Z_NO_FLUSH);
    } while (result == Z_OK && z->avail_out != 0);
    return z->avail_out == 0;
}

uint32_t chunk_read(void *buffer, uint32_t item_size, uint32_t item_count, ChunkReader *reader)
{
    unsigned char *place = static_cast<unsigned char *>(buffer);
    uint32_t i = 0;
    while (i < item_count) {
        int ok = reader->compressed_size ? chunk_read_inflated(place, item_size, reader)
                                         : chunk_read_stored(place, item_size, reader);
        if (!ok)
            break;
        place += item_size;
        i++;
    }
    return i;
}

int chunk_close(ChunkReader *reader)
{
    if (reader->compressed_size)
        inflateEnd(&reader->inflater);
    heap_free(reader);
    return 1;
}
