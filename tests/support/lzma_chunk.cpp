/* The tests' own LZMA chunks (tests/support/lzma_chunk.h). */
#include "tests/support/lzma_chunk.h"

#include <lzma.h>

#include "payload/chunk_reader.h"

/* The LZMA1 data of data (preset 6, lc 3, lp 0, pb 2, no end marker) with
   a dictionary of dictionary_size bytes; empty when it cannot be made. */
static Bytes lzma_data_of(const Bytes &data, uint32_t dictionary_size, unsigned char *properties)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictionary_size;
    // Without the flag that allows an end marker none is written, so the chunk has to carry the
    // output size.
    options.ext_flags = 0;
    *properties = (unsigned char)((options.pb * 5 + options.lp) * 9 + options.lc);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The encoder does not grow its buffer, so room is left for data that does not compress: 100
    // bytes get 1174.
    Bytes out(data.size() + data.size() / 2 + 1024);
    size_t out_position = 0;
    // A failed encode counts as no output, so the resize below returns an empty result.
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &out_position,
                               out.size()) != LZMA_OK)
        out_position = 0;
    out.resize(out_position);
    return out;
}

Bytes lzma_stream_of(const Bytes &data, uint32_t dictionary_size)
{
    unsigned char properties = 0;
    Bytes lzma = lzma_data_of(data, dictionary_size, &properties);
    // The encode above must run first, as it sets properties: (2 * 5 + 0) * 9 + 3 = 93.
    Bytes out = {CHUNK_LZMA_MARK, properties};
    put_word(&out, dictionary_size);
    out.insert(out.end(), lzma.begin(), lzma.end());
    return out;
}

Bytes lzma_blocks_stream_of(const Bytes &data, uint32_t block, uint32_t dictionary_size)
{
    Bytes out = {CHUNK_LZMA_BLOCKS_MARK, 0};
    put_word(&out, dictionary_size);
    put_word(&out, block);
    for (size_t at = 0; at < data.size(); at += block) {
        // Comparing what is left with block cuts the last block short: 10 bytes in blocks of 4 end
        // at 4, 8 and 10. A block of 0 would never advance at.
        size_t end = data.size() - at < block ? data.size() : at + block;
        // Each block is encoded on its own and writes the same properties byte over the 0 put in
        // above; empty data has no blocks and leaves that 0.
        Bytes lzma = lzma_data_of(Bytes(data.begin() + at, data.begin() + end), dictionary_size, &out[1]);
        put_word(&out, (uint32_t)lzma.size());
        out.insert(out.end(), lzma.begin(), lzma.end());
    }
    return out;
}

void add_lzma(Bytes *chain, const Bytes &data, int64_t output_size)
{
    Bytes payload;
    // Any negative output_size means the real size; 0 and above are claimed as given, so a test
    // can state a wrong size.
    put_word(&payload, output_size < 0 ? (uint32_t)data.size() : (uint32_t)output_size);
    Bytes stream = lzma_stream_of(data);
    payload.insert(payload.end(), stream.begin(), stream.end());
    // The size word is the negated length modulo 2^32: a payload of 20 bytes gives 0xFFFFFFEC.
    add_raw(chain, payload, 0u - (uint32_t)payload.size());
}

void add_lzma_blocks(Bytes *chain, const Bytes &data, uint32_t block, int64_t output_size)
{
    Bytes payload;
    put_word(&payload, output_size < 0 ? (uint32_t)data.size() : (uint32_t)output_size);
    Bytes stream = lzma_blocks_stream_of(data, block);
    payload.insert(payload.end(), stream.begin(), stream.end());
    add_raw(chain, payload, 0u - (uint32_t)payload.size());
}
