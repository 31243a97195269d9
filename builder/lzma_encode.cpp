/* The LZMA encoder of chunks (builder/lzma_encode.h): liblzma's raw LZMA1
   encoder behind the stream's header. */
#include "builder/lzma_encode.h"

#include <string.h>

#include <lzma.h>

#include "base/little_endian.h"
#include "builder/pack_report.h"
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

LzmaEncodeResult lzma_encode(const ChunkSource *source, FILE *output, uint32_t limit, uint32_t *written)
{
    static unsigned char input[LZMA_BLOCK], packed[LZMA_BLOCK];
    *written = 0;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, LZMA_PRESET);
    options.dict_size = lzma_dictionary_size(source->size);
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.ext_flags = 0; /* no end marker: the chunk gives the output size */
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
