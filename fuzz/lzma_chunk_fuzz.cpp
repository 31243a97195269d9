/* Opens and reads an LZMA chunk made of arbitrary data, as one stream or
   in blocks.

   Input: one byte choosing the block sizes of the reads, two bytes of the
   output size (little-endian, the low 14 bits: at most 16383, so that each
   run stays short; the top bit of the second says the stream is in
   blocks), the properties byte, one byte choosing the dictionary size,
   then the LZMA data: for a stream in blocks, one byte of the block size
   (1 + 61 x that byte) and then the blocks as the chunk carries them (each
   block's length word and its data). They are put together as an LZMA
   chunk (payload/chunk_reader.h) after a small image. The reader must never
   touch memory it does not own, never read outside its own payload, refuse
   at open a dictionary over CHUNK_LZMA_DICT_MAX, invalid properties, a
   first block past the payload, and give exactly what liblzma's own
   decoder makes of the same data, block by block: never a byte past the
   output size, and the whole output only when the data ends there (each
   block at its length, the last at the payload's end). */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <lzma.h>

#include <vector>

#include "payload/chunk_reader.h"

/* The dictionary sizes the selector byte gives: 4 KiB .. 128 KiB, 0, one
   byte over the bound, and the bound itself. */
static uint32_t dictionary_of(unsigned selector)
{
    if (selector == 253)
        return 0;
    if (selector == 254)
        return CHUNK_LZMA_DICT_MAX + 1;
    if (selector == 255)
        return CHUNK_LZMA_DICT_MAX;
    return 4096u << (selector % 6);
}

/* What liblzma's decoder makes of data with these header values, into
   out (output_size bytes): the bytes it produced, and *ended when it ended
   exactly at the output size; *consumed the bytes of data it took. -1 when
   it refuses the header. */
static long reference_decode(unsigned properties, uint32_t dictionary, uint32_t output_size,
                             const unsigned char *data, size_t size, unsigned char *out, int *ended,
                             size_t *consumed = nullptr)
{
    *ended = 0;
    lzma_options_lzma options;
    memset(&options, 0, sizeof options);
    options.lc = properties % 9;
    options.lp = properties / 9 % 5;
    options.pb = properties / 45;
    options.dict_size = dictionary;
    options.ext_size_low = output_size;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream x = LZMA_STREAM_INIT;
    if (properties >= 225 || lzma_raw_decoder(&x, filters) != LZMA_OK) {
        lzma_end(&x);
        return -1;
    }
    x.next_in = data;
    x.avail_in = size;
    x.next_out = out;
    x.avail_out = output_size;
    lzma_ret code = lzma_code(&x, LZMA_FINISH);
    while (code == LZMA_OK)
        code = lzma_code(&x, LZMA_FINISH);
    *ended = code == LZMA_STREAM_END;
    if (consumed)
        *consumed = (size_t)x.total_in;
    long produced = (long)x.total_out;
    lzma_end(&x);
    return produced;
}

static uint32_t word_at(const unsigned char *p)
{
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* What liblzma makes of blocks (size bytes, each block's length word and
   its data) of block output bytes each, output_size in all: the bytes
   produced into out, *ended when every block ended at its length and the
   last at the end of blocks. *opens when the first block's length word
   fits. -1 when liblzma refuses the header. */
static long reference_blocks(unsigned properties, uint32_t dictionary, uint32_t block, uint32_t output_size,
                             const unsigned char *blocks, size_t size, unsigned char *out, int *ended,
                             int *opens)
{
    *ended = 0;
    *opens = size >= 4 && word_at(blocks) <= size - 4;
    uint32_t produced = 0;
    size_t at = 0;
    int ok = 1;
    while (ok) {
        /* The block that starts here: its length word and data must fit. */
        ok = size - at >= 4 && word_at(blocks + at) <= size - at - 4;
        if (!ok)
            break;
        uint32_t length = word_at(blocks + at);
        uint32_t part = output_size - produced < block ? output_size - produced : block;
        int block_ended = 0;
        size_t consumed = 0;
        long made = reference_decode(properties, dictionary, part, blocks + at + 4, length, out + produced,
                                     &block_ended, &consumed);
        if (made < 0)
            return produced == 0 ? -1 : (long)produced;
        produced += (uint32_t)made;
        at += 4 + length;
        ok = block_ended && made == (long)part && consumed == length;
        if (ok && produced == output_size) {
            *ended = at == size;
            break;
        }
    }
    return (long)produced;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 5 || size > 65536)
        return 0;
    unsigned shape = data[0];
    uint32_t output_size = data[1] | (uint32_t)(data[2] & 0x3F) << 8;
    int in_blocks = (data[2] & 0x80) != 0;
    unsigned properties = data[3];
    uint32_t dictionary = dictionary_of(data[4]);
    const unsigned char *lzma_data = data + 5;
    size_t lzma_size = size - 5;
    uint32_t block = 0;
    if (in_blocks) {
        if (lzma_size < 1)
            return 0;
        block = 1 + 61u * lzma_data[0];
        lzma_data++;
        lzma_size--;
    }

    std::vector<unsigned char> file(16, 'M');
    unsigned char word[4];
    auto put = [&](uint32_t w) {
        for (int i = 0; i < 4; i++)
            word[i] = (unsigned char)(w >> (8 * i));
        file.insert(file.end(), word, word + 4);
    };
    size_t payload_start = file.size();
    put(output_size);
    file.push_back(in_blocks ? CHUNK_LZMA_BLOCKS_MARK : CHUNK_LZMA_MARK);
    file.push_back((unsigned char)properties);
    put(dictionary);
    if (in_blocks)
        put(block);
    file.insert(file.end(), lzma_data, lzma_data + lzma_size);
    put(0u - (uint32_t)(file.size() - payload_start));

    static unsigned char expected[65536], got[65536 + 3 * CHUNK_BLOCK];
    int ended = 0, opens = lzma_size >= 5;
    long reference = -1;
    if (dictionary <= CHUNK_LZMA_DICT_MAX && !in_blocks)
        reference = reference_decode(properties, dictionary, output_size, lzma_data, lzma_size, expected, &ended);
    if (dictionary <= CHUNK_LZMA_DICT_MAX && in_blocks)
        reference = reference_blocks(properties, dictionary, block, output_size, lzma_data, lzma_size, expected,
                                     &ended, &opens);
    /* A stream in blocks that liblzma refuses is refused for its header. */
    if (in_blocks && dictionary <= CHUNK_LZMA_DICT_MAX && reference < 0)
        opens = 1;
    opens = opens && lzma_size >= (in_blocks ? 9u : 5u);

    FILE *stream = fmemopen(file.data(), file.size(), "rb");
    if (!stream)
        return 0;
    ChunkReader *r = chunk_open(stream, 0, "fuzz");
    /* Check: the header is refused exactly when liblzma refuses it or the
       dictionary is over the bound, and the chunk is LZMA otherwise. */
    if ((r == nullptr) != (reference < 0 || !opens))
        abort();
    if (r) {
        if (r->coder != CHUNK_LZMA || chunk_output_size(r) != output_size)
            abort();
        const int64_t end = (int64_t)r->position + r->remaining;
        if (end != (int64_t)file.size() - 4)
            abort();
        uint32_t block = 1 + (shape * 37u) % (3 * CHUNK_BLOCK);
        uint32_t produced = 0;
        for (int reads = 0; reads < 64; reads++) {
            if (chunk_read(got + produced, block, 1, r) != 1)
                break;
            produced += block;
            /* Check: never past the output size; the reader's position and
               remaining count stay paired. */
            if (produced > output_size || (int64_t)r->position + r->remaining != end)
                abort();
        }
        /* Check: what it gave is what liblzma makes of the data, and the
           whole output only when the data ends there. */
        if (produced > (uint32_t)reference || memcmp(got, expected, produced) != 0)
            abort();
        if (produced == output_size && output_size != 0 && !ended)
            abort();
        /* Check: data that ends at the output size reads in every whole
           block within it. */
        uint32_t whole = output_size / block < 64 ? output_size / block * block : 64 * block;
        if (ended && reference == (long)output_size && produced != whole)
            abort();
        chunk_close(r);
    }
    fclose(stream);
    return 0;
}
