#ifndef WYX_TESTS_LZMA_CHUNK_H
#define WYX_TESTS_LZMA_CHUNK_H

/* The tests' own LZMA chunks (the stream drawn in payload/chunk_reader.h),
   made with liblzma directly, not with wyxpack's encoder, so that the
   reader is shown against a second writer. */

#include <stdint.h>

#include "tests/support/chain_writer.h"

/* The LZMA stream of data as a chunk carries it: the mark, the properties
   of lc 3, lp 0, pb 2, dictionary_size, and LZMA1 data without an end
   marker (liblzma's preset 6 with that dictionary). */
Bytes lzma_stream_of(const Bytes &data, uint32_t dictionary_size = 1u << 16);

/* The LZMA stream in blocks of data as a chunk carries it: the blocks
   mark, those properties, dictionary_size, block, then each block of
   block bytes (the last what is left) as its length and its LZMA1 data
   made as above. */
Bytes lzma_blocks_stream_of(const Bytes &data, uint32_t block, uint32_t dictionary_size = 1u << 16);

/* Appends an LZMA chunk: the output-size word, lzma_stream_of(data), the
   size word -(4 + stream length). output_size is the size the chunk claims;
   by default the real size of data. */
void add_lzma(Bytes *chain, const Bytes &data, int64_t output_size = -1);

/* The same with lzma_blocks_stream_of(data, block). */
void add_lzma_blocks(Bytes *chain, const Bytes &data, uint32_t block, int64_t output_size = -1);

#endif
