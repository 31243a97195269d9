#ifndef WYX_BUILDER_LZMA_ENCODE_H
#define WYX_BUILDER_LZMA_ENCODE_H

#include <stdint.h>
#include <stdio.h>

#include "builder/chain_write.h"

/* The encoder of LZMA chunks: the stream drawn in payload/chunk_reader.h
   (the mark, the properties, the dictionary size, LZMA1 data without an end
   marker), made by liblzma's encoder on one thread with fixed settings
   (from LZMA_PRESET: lc 3, lp 0, pb 2, a dictionary of the input's size within
   4 KiB .. CHUNK_LZMA_DICT_MAX). Deterministic: liblzma is compiled from the
   same sources into every build, so the same input gives the same bytes on
   every platform. Memory: about 10 x the dictionary (some 190 MiB for a
   16 MiB dictionary) and two blocks, whatever the input's size; the input
   is read in blocks. */

/* liblzma's preset the settings start from: 9 (binary trees of 4-byte
   hashes, matches of up to 64 bytes sought). Preset 5 (up to 32 bytes)
   takes about 0.6 x the time at the same size on the benchmark's
   difference streams, but makes texts about 4 % larger (js-large's first
   4 MiB) and this builder keeps the smaller patch. */
const uint32_t LZMA_PRESET = 9;

enum LzmaEncodeResult {
    LZMA_ENCODE_DONE,         /* the whole stream was written */
    LZMA_ENCODE_TOO_LARGE,    /* it would exceed the limit; stopped early */
    LZMA_ENCODE_READ_FAILED,  /* the source could not be read */
    LZMA_ENCODE_WRITE_FAILED, /* the output could not be written */
    LZMA_ENCODE_NO_MEMORY     /* the encoder could not be set up */
};

/* The dictionary size of the stream of an input of size bytes. */
uint32_t lzma_dictionary_size(uint32_t size);

/* Writes the LZMA stream of source's bytes to output at its current
   position and sets *written to the stream's length. Stops with
   LZMA_ENCODE_TOO_LARGE as soon as the stream would exceed limit bytes
   (what it wrote by then stays in the file). Shows nothing; progress goes
   through progress_show. */
LzmaEncodeResult lzma_encode(const ChunkSource *source, FILE *output, uint32_t limit, uint32_t *written);

#endif
