/* The LZMA encoder of chunks (builder/lzma_encode.h): liblzma's raw LZMA1
   encoder behind the stream's header, as one stream or in blocks encoded
   on several threads. */
#include "builder/lzma_encode.h"

#include <string.h>

#include <atomic>

#include <lzma.h>

#include "base/little_endian.h"
#include "builder/pack_report.h"
#include "generator/run_threads.h"
#include "messages/heap.h"
#include "payload/chunk_reader.h"

/* Bytes of input and of output moved at once. */
const uint32_t LZMA_BLOCK = 1u << 16;

uint32_t lzma_dictionary_size(uint32_t size)
{
    const uint32_t smallest = 4096;
    return size < smallest ? smallest : size > CHUNK_LZMA_DICT_MAX ? CHUNK_LZMA_DICT_MAX : size;
}

/* Writes length bytes unless the stream would then exceed limit. */
static LzmaEncodeResult put_bytes(FILE *output, const unsigned char *bytes, size_t length, uint64_t *total,
                                  uint32_t limit)
{
    *total += length;
    /* Check: the stream stays within the caller's limit. */
    if (*total > limit)
        return LZMA_ENCODE_TOO_LARGE;
    if (length != 0 && fwrite(bytes, 1, length, output) != length)
        return LZMA_ENCODE_WRITE_FAILED;
    return LZMA_ENCODE_DONE;
}

uint32_t lzma_block_size(uint32_t size)
{
    uint32_t share = (uint32_t)(((uint64_t)size + LZMA_WORKERS - 1) / LZMA_WORKERS);
    uint32_t block = (uint32_t)(((uint64_t)share + LZMA_BLOCK_MIN - 1) / LZMA_BLOCK_MIN * LZMA_BLOCK_MIN);
    block = block < LZMA_BLOCK_MIN ? LZMA_BLOCK_MIN : block > LZMA_BLOCK_MAX ? LZMA_BLOCK_MAX : block;
    return size > LZMA_BLOCK_MIN ? block : 0;
}

/* The options of every stream and block: the preset, a dictionary of
   dictionary_size bytes, lc 3, lp 0, pb 2, no end marker (the chunk gives
   the output size). */
static void options_of(lzma_options_lzma *options, uint32_t dictionary_size)
{
    lzma_lzma_preset(options, LZMA_PRESET);
    options->dict_size = dictionary_size;
    options->lc = 3;
    options->lp = 0;
    options->pb = 2;
    options->ext_flags = 0;
}

namespace {

/* One block, encoded by a worker and written in order. */
struct Block {
    const unsigned char *bytes; /* its input */
    uint32_t length;
    unsigned char *input;       /* the worker's input buffer (a file source) */
    unsigned char *packed;      /* its LZMA data */
    size_t capacity;            /* bytes of packed */
    size_t size;                /* bytes of data made */
    lzma_ret code;              /* liblzma's answer */
};

} // namespace

/* Encodes block *b with the options of a block of block_size bytes.
   Touches only *b's own buffers, so blocks encode in parallel. */
static void encode_block(Block *b, uint32_t block_size)
{
    lzma_options_lzma options;
    options_of(&options, lzma_dictionary_size(block_size));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    b->size = 0;
    b->code = lzma_raw_buffer_encode(filters, nullptr, b->bytes, b->length, b->packed, &b->size, b->capacity);
}

/* The stream in blocks of block bytes (lzma_encode's contract). */
static LzmaEncodeResult encode_blocks(const ChunkSource *source, FILE *output, uint32_t block, uint32_t limit,
                                      uint32_t *written)
{
    /* Each block's data stays below 1.5 x its input (LZMA1 grows data that
       does not compress by about 1.5 %); a block that would not fit is
       taken as a stream over the limit. */
    Block b[LZMA_WORKERS];
    memset(b, 0, sizeof b);
    LzmaEncodeResult result = LZMA_ENCODE_DONE;
    uint32_t count = (uint32_t)(((uint64_t)source->size + block - 1) / block);
    int workers = count < (uint32_t)LZMA_WORKERS ? (int)count : LZMA_WORKERS;
    for (int w = 0; w < workers; w++) {
        b[w].capacity = (size_t)block + block / 2 + 4096;
        b[w].packed = (unsigned char *)heap_alloc(b[w].capacity);
        b[w].input = source->file ? (unsigned char *)heap_alloc(block) : nullptr;
        if (!b[w].packed || (source->file && !b[w].input))
            result = LZMA_ENCODE_NO_MEMORY;
    }
    if (result == LZMA_ENCODE_DONE && source->file && fseek(source->file, 0, SEEK_SET) != 0)
        result = LZMA_ENCODE_READ_FAILED;

    lzma_options_lzma options;
    options_of(&options, lzma_dictionary_size(block));
    uint64_t total = 0;
    unsigned char header[CHUNK_LZMA_BLOCKS_HEADER];
    header[0] = CHUNK_LZMA_BLOCKS_MARK;
    header[1] = (unsigned char)((options.pb * 5 + options.lp) * 9 + options.lc);
    store_le32(header + 2, options.dict_size);
    store_le32(header + 6, block);
    if (result == LZMA_ENCODE_DONE)
        result = put_bytes(output, header, sizeof header, &total, limit);

    /* Each round reads up to workers blocks, encodes them at once and
       writes them in order. */
    uint32_t done = 0;
    while (result == LZMA_ENCODE_DONE && done < source->size) {
        int round = 0;
        uint32_t at = done;
        while (round < workers && at < source->size && result == LZMA_ENCODE_DONE) {
            Block *k = &b[round];
            k->length = source->size - at < block ? source->size - at : block;
            k->bytes = source->data + at;
            if (source->file) {
                k->bytes = k->input;
                if (fread(k->input, 1, k->length, source->file) != k->length)
                    result = LZMA_ENCODE_READ_FAILED;
            }
            at += k->length;
            round++;
        }
        if (result != LZMA_ENCODE_DONE)
            break;
        std::atomic<int> next(0);
        auto worker = [&]() {
            for (int w; (w = next.fetch_add(1)) < round;)
                encode_block(&b[w], block);
        };
        run_threads(round, worker);
        for (int w = 0; w < round && result == LZMA_ENCODE_DONE; w++) {
            if (b[w].code == LZMA_MEM_ERROR)
                result = LZMA_ENCODE_NO_MEMORY;
            else if (b[w].code == LZMA_BUF_ERROR)
                result = LZMA_ENCODE_TOO_LARGE;
            else if (b[w].code != LZMA_OK)
                result = LZMA_ENCODE_WRITE_FAILED;
            unsigned char word[4];
            store_le32(word, (uint32_t)b[w].size);
            if (result == LZMA_ENCODE_DONE)
                result = put_bytes(output, word, sizeof word, &total, limit);
            if (result == LZMA_ENCODE_DONE)
                result = put_bytes(output, b[w].packed, b[w].size, &total, limit);
            done += b[w].length;
            progress_show("compressing %s (LZMA): %u%%", source->name,
                          (unsigned)((uint64_t)done * 100 / source->size));
        }
    }
    for (int w = 0; w < LZMA_WORKERS; w++) {
        heap_free(b[w].input);
        heap_free(b[w].packed);
    }
    *written = (uint32_t)(total > limit ? limit : total);
    return result;
}

LzmaEncodeResult lzma_encode(const ChunkSource *source, FILE *output, uint32_t limit, uint32_t *written)
{
    uint32_t block = lzma_block_size(source->size);
    if (block != 0)
        return encode_blocks(source, output, block, limit, written);
    static unsigned char input[LZMA_BLOCK], packed[LZMA_BLOCK];
    *written = 0;
    lzma_options_lzma options;
    options_of(&options, lzma_dictionary_size(source->size));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream x = LZMA_STREAM_INIT;
    LzmaEncodeResult result = LZMA_ENCODE_DONE;
    if (lzma_raw_encoder(&x, filters) != LZMA_OK)
        result = LZMA_ENCODE_NO_MEMORY;
    if (result == LZMA_ENCODE_DONE && source->file && fseek(source->file, 0, SEEK_SET) != 0)
        result = LZMA_ENCODE_READ_FAILED;

    uint64_t total = 0;
    unsigned char header[CHUNK_LZMA_HEADER];
    header[0] = CHUNK_LZMA_MARK;
    header[1] = (unsigned char)((options.pb * 5 + options.lp) * 9 + options.lc);
    store_le32(header + 2, options.dict_size);
    if (result == LZMA_ENCODE_DONE)
        result = put_bytes(output, header, sizeof header, &total, limit);

    uint32_t done = 0;
    lzma_ret code = LZMA_OK;
    while (result == LZMA_ENCODE_DONE && code == LZMA_OK) {
        if (x.avail_in == 0 && done < source->size) {
            uint32_t count = source->size - done < LZMA_BLOCK ? source->size - done : LZMA_BLOCK;
            x.next_in = source->data + done;
            if (source->file) {
                x.next_in = input;
                if (fread(input, 1, count, source->file) != count)
                    result = LZMA_ENCODE_READ_FAILED;
            }
            x.avail_in = count;
            done += count;
            progress_show("compressing %s (LZMA): %u%%", source->name,
                          (unsigned)((uint64_t)done * 100 / source->size));
        }
        if (result != LZMA_ENCODE_DONE)
            break;
        x.next_out = packed;
        x.avail_out = sizeof packed;
        code = lzma_code(&x, done == source->size ? LZMA_FINISH : LZMA_RUN);
        result = put_bytes(output, packed, sizeof packed - x.avail_out, &total, limit);
    }
    if (result == LZMA_ENCODE_DONE && code != LZMA_STREAM_END)
        result = code == LZMA_MEM_ERROR ? LZMA_ENCODE_NO_MEMORY : LZMA_ENCODE_WRITE_FAILED;
    lzma_end(&x);
    *written = (uint32_t)(total > limit ? limit : total);
    return result;
}
