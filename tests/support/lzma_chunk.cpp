/* The tests' own LZMA chunks (tests/support/lzma_chunk.h). */
#include "tests/support/lzma_chunk.h"

#include <lzma.h>

#include "payload/chunk_reader.h"

Bytes lzma_stream_of(const Bytes &data, uint32_t dictionary_size)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictionary_size;
    options.ext_flags = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out = {CHUNK_LZMA_MARK, (unsigned char)((options.pb * 5 + options.lp) * 9 + options.lc)};
    put_word(&out, dictionary_size);
    size_t header = out.size();
    out.resize(header + data.size() + data.size() / 2 + 1024);
    size_t out_position = header;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &out_position,
                               out.size()) != LZMA_OK)
        out_position = header;
    out.resize(out_position);
    return out;
}

void add_lzma(Bytes *chain, const Bytes &data, int64_t output_size)
{
    Bytes payload;
    put_word(&payload, output_size < 0 ? (uint32_t)data.size() : (uint32_t)output_size);
    Bytes stream = lzma_stream_of(data);
    payload.insert(payload.end(), stream.begin(), stream.end());
    add_raw(chain, payload, 0u - (uint32_t)payload.size());
}
