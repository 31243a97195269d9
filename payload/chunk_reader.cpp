/* The chunk reader: one chunk of the container, stored, inflated or
   LZMA-decoded (payload/chunk_reader.h). */
#include "payload/chunk_reader.h"

#include <string.h>

#include "base/little_endian.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"
#include "payload/chain_walk.h"
#include "payload/pe_fields.h"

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

/* liblzma's allocations go through the heap seam, as every other. */
static void *lzma_heap_alloc(void *, size_t count, size_t size)
{
    /* Check: the block's size fits a size_t. */
    if (size != 0 && count > (size_t)-1 / size)
        return nullptr;
    return heap_alloc(count * size);
}

static void lzma_heap_free(void *, void *block)
{
    heap_free(block);
}

static const lzma_allocator g_lzma_heap = {lzma_heap_alloc, lzma_heap_free, nullptr};

/* Sets up reader's LZMA decoder from the properties byte and the
   dictionary size in reader->lzma_properties, for exactly the current
   block's output (reader->block_output); a decoder set up before is set up
   again in the memory it holds. Returns 1 when it is set up; 0 when the
   header is invalid or asks for more than CHUNK_LZMA_DICT_MAX; -1 when
   memory runs out. On failure nothing is held (also by a decoder set up
   before). */
static int lzma_setup(ChunkReader *reader, int again)
{
    unsigned d = reader->lzma_properties[0];
    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    options.lc = d % 9;
    options.lp = (d / 9) % 5;
    options.pb = d / 45;
    options.dict_size = load_le32(reader->lzma_properties + 1);
    options.ext_size_low = reader->block_output;
    /* Check: the properties are valid and the dictionary fits the bound. */
    if (d >= 9 * 5 * 5 || options.lc + options.lp > 4 || options.dict_size > CHUNK_LZMA_DICT_MAX)
        return 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (!again) {
        lzma_stream init = LZMA_STREAM_INIT;
        reader->decoder = init;
        reader->decoder.allocator = &g_lzma_heap;
    }
    lzma_ret result = lzma_raw_decoder(&reader->decoder, filters);
    /* No input yet, at a real place (a block may have no data at all). */
    reader->decoder.next_in = reader->input;
    reader->decoder.avail_in = 0;
    if (result == LZMA_OK)
        return 1;
    lzma_end(&reader->decoder);
    return result == LZMA_MEM_ERROR ? -1 : 0;
}

/* Reads the length word of the next block of an LZMA stream in blocks at
   reader->position and sets up the decoder for that block. Returns as
   lzma_setup does; also 0 when the word cannot be read or the block would
   go past the payload (a decoder set up before is then still held). */
static int lzma_next_block(ChunkReader *reader, int again)
{
    unsigned char word[4];
    /* Check: the length word and the block's data lie within the payload. */
    int ok = reader->remaining >= 4 && seek_to(reader->stream, reader->position) &&
             fread(word, 1, 4, reader->stream) == 4;
    uint32_t length = ok ? load_le32(word) : 0;
    ok = ok && length <= reader->remaining - 4;
    if (!ok)
        return 0;
    reader->position += 4;
    reader->remaining -= 4;
    reader->block_remaining = length;
    uint32_t left = reader->output_size - reader->output_before;
    reader->block_output = left < reader->lzma_block ? left : reader->lzma_block;
    return lzma_setup(reader, again);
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
    unsigned char head[4 + CHUNK_LZMA_BLOCKS_HEADER] = {0};
    /* The output-size word and the stream's first byte, which says its
       coder; an LZMA stream's header after it. */
    int ok = seek_to(stream, (int32_t)p) && fread(head, 1, 5, stream) == 5;
    reader->output_size = load_le32(head);
    int blocks = ok && head[4] == CHUNK_LZMA_BLOCKS_MARK;
    reader->coder = ok && (head[4] == CHUNK_LZMA_MARK || blocks) ? CHUNK_LZMA : CHUNK_ZLIB;
    uint32_t header = blocks ? CHUNK_LZMA_BLOCKS_HEADER : reader->coder == CHUNK_LZMA ? CHUNK_LZMA_HEADER : 0;
    reader->compressed_size = m - 4;
    reader->remaining = m - 4 - (m - 4 < header ? m - 4 : header);
    reader->position = (int32_t)(p + 4 + header);
    int damaged = !ok; /* the read-failure text, else the out-of-memory one */
    if (ok && reader->coder == CHUNK_LZMA) {
        /* Check: the payload holds the header and the range coder's first
           bytes (and a block's length word), the data starts at a signed
           32-bit position, and blocks hold at least one byte. */
        ok = m >= (blocks ? CHUNK_LZMA_BLOCKS_MIN : CHUNK_LZMA_MIN) && p <= 0x7FFFFFFFu - 4 - header &&
             fread(head + 5, 1, header - 1, stream) == header - 1;
        memcpy(reader->lzma_properties, head + 5, sizeof reader->lzma_properties);
        reader->lzma_block = blocks ? load_le32(head + 10) : 0;
        reader->block_output = reader->output_size;
        reader->block_remaining = reader->remaining;
        ok = ok && (!blocks || reader->lzma_block != 0);
        int setup = !ok ? 0 : blocks ? lzma_next_block(reader, 0) : lzma_setup(reader, 0);
        ok = setup > 0;
        damaged = setup == 0;
    } else if (ok) {
        ok = inflateInit(&reader->inflater) == Z_OK;
    }
    if (!ok) {
        heap_free(reader);
        if (damaged)
            show_error_s(MSG_READ_FAILED, file_name);
        else
            show_error(MSG_OUT_OF_MEMORY);
        return nullptr;
    }
    reader->inflater.avail_in = 0;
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

/* Decodes the next block of output into reader->decoded: CHUNK_BLOCK
   bytes, or what is left up to the end of the current LZMA block (the
   output size for one stream), after starting the next LZMA block when
   the current one is done. Makes them available and returns 1 when the
   whole block came out (and, at the end of an LZMA block, its data ends
   there); returns 0 and makes nothing available otherwise (also past the
   output size, and once the decoder has failed). */
static int lzma_fill(ChunkReader *reader)
{
    lzma_stream *x = &reader->decoder;
    int ok = !reader->decoder_failed;
    if (ok && reader->lzma_block != 0 && x->total_out == reader->block_output &&
        reader->output_before + reader->block_output < reader->output_size) {
        reader->output_before += reader->block_output;
        /* A decoder that cannot be set up again is ended already (liblzma
           ends it, and ending it again at close does nothing). */
        ok = lzma_next_block(reader, 1) > 0;
    }
    uint64_t left = reader->block_output - x->total_out;
    uint32_t count = left < CHUNK_BLOCK ? (uint32_t)left : CHUNK_BLOCK;
    x->next_out = reader->decoded;
    x->avail_out = count;
    lzma_ret result = LZMA_OK;
    ok = ok && count != 0;
    /* The decoder may still have output when all input is in it (a match
       at the end), so it is asked until it makes no progress; once the
       block's output is complete it is asked once more, for the end of the
       data there. */
    while (ok && result != LZMA_STREAM_END && (x->avail_out != 0 || x->total_out == reader->block_output)) {
        if (x->avail_in == 0 && reader->block_remaining != 0) {
            uint32_t f = reader->block_remaining < CHUNK_BLOCK ? reader->block_remaining : CHUNK_BLOCK;
            ok = seek_to(reader->stream, reader->position) &&
                 fread(reader->input, 1, f, reader->stream) == f;
            if (ok) {
                x->next_in = reader->input;
                x->avail_in = f;
                reader->position += (int32_t)f;
                reader->remaining -= f;
                reader->block_remaining -= f;
            }
        }
        size_t before = x->avail_out;
        size_t given = x->avail_in;
        result = ok ? lzma_code(x, LZMA_RUN) : LZMA_DATA_ERROR;
        ok = result == LZMA_STREAM_END ||
             (result == LZMA_OK && (x->avail_out != before || x->avail_in != given));
    }
    ok = ok && x->avail_out == 0;
    /* Check: in blocks, each block's data ends at its length, and the last
       block at the payload's end. */
    if (ok && reader->lzma_block != 0 && result == LZMA_STREAM_END)
        ok = x->avail_in == 0 && reader->block_remaining == 0 &&
             (reader->output_before + reader->block_output < reader->output_size || reader->remaining == 0);
    reader->decoder_failed = !ok;
    reader->decoded_at = 0;
    reader->decoded_end = ok ? count : 0;
    return ok;
}

int chunk_read_lzma(void *buffer, uint32_t length, ChunkReader *reader)
{
    unsigned char *place = static_cast<unsigned char *>(buffer);
    uint32_t left = length;
    int ok = 1;
    while (ok && left != 0) {
        if (reader->decoded_at == reader->decoded_end)
            ok = lzma_fill(reader);
        uint32_t ready = reader->decoded_end - reader->decoded_at;
        uint32_t n = left < ready ? left : ready;
        memcpy(place, reader->decoded + reader->decoded_at, n);
        reader->decoded_at += n;
        place += n;
        left -= n;
    }
    return ok;
}

uint32_t chunk_read(void *buffer, uint32_t item_size, uint32_t item_count, ChunkReader *reader)
{
    unsigned char *place = static_cast<unsigned char *>(buffer);
    uint32_t i = 0;
    while (i < item_count) {
        int ok = reader->coder == CHUNK_LZMA   ? chunk_read_lzma(place, item_size, reader)
                 : reader->coder == CHUNK_ZLIB ? chunk_read_inflated(place, item_size, reader)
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
    if (reader->coder == CHUNK_ZLIB)
        inflateEnd(&reader->inflater);
    if (reader->coder == CHUNK_LZMA)
        lzma_end(&reader->decoder);
    heap_free(reader);
    return 1;
}
