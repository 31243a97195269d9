#ifndef WYX_BUILDER_LZMA_ENCODE_H
#define WYX_BUILDER_LZMA_ENCODE_H

#include <stdint.h>
#include <stdio.h>

#include "builder/chain_write.h"

/* The encoder of LZMA chunks: the streams drawn in payload/chunk_reader.h,
   made by liblzma's encoder with fixed settings (from LZMA_PRESET: lc 3,
   lp 0, pb 2, no end marker).
   - An input of up to LZMA_BLOCK_MIN bytes is one stream (the mark, the
     properties, the dictionary size, LZMA1 data), on one thread, with a
     dictionary of the input's size within 4 KiB .. LZMA_BLOCK_MIN; it is
     read in pieces of 64 KiB.
   - A larger input is a stream in blocks of lzma_block_size(size) bytes,
     each with a dictionary of the block's size: up to LZMA_WORKERS blocks
     are encoded at once, each on a thread of its own, and written in
     order. Independent blocks cost little on the benchmark's difference
     streams (Go's add stream: 239,578 bytes in 4 MiB blocks, 242,534 as
     one stream with a 16 MiB dictionary; 7za's 825 KiB loses 1 % in
     blocks of 256 KiB), except where matches reach far: the MSVC DLL's
     42 MB add stream is 1.9 % larger in blocks of 11 MiB, 2.8 % in 8 MiB
     and 4.1 % in 4 MiB than as one stream.
   Deterministic: liblzma is compiled from the same sources into every
   build, and every block is encoded on its own, so the same input gives
   the same bytes on every platform, whatever the threads' timing.
   Memory: about 11.5 x the block (some 94 MiB for 8 MiB) per block encoded
   at once, and 1.5 x the block for its data (and the block itself for a
   file source): about 460 MiB at most, whatever the input's size. */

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

/* Blocks encoded at once, and the smallest and largest block: a chunk
   larger than LZMA_BLOCK_MIN goes in blocks of its size / LZMA_WORKERS,
   rounded up to whole MiB, within these (so that the workers share
   it). */
const int LZMA_WORKERS = 4;
const uint32_t LZMA_BLOCK_MIN = 1u << 20;
const uint32_t LZMA_BLOCK_MAX = 8u << 20;

/* The dictionary size of the stream (or of a block) of size bytes. */
uint32_t lzma_dictionary_size(uint32_t size);

/* The block size of the stream of an input of size bytes; 0 when it is
   one stream. */
uint32_t lzma_block_size(uint32_t size);

/* Writes the LZMA stream of source's bytes to output at its current
   position and sets *written to the stream's length. Stops with
   LZMA_ENCODE_TOO_LARGE as soon as the stream would exceed limit bytes
   (what it wrote by then stays in the file). Shows nothing; progress goes
   through progress_show. */
LzmaEncodeResult lzma_encode(const ChunkSource *source, FILE *output, uint32_t limit, uint32_t *written);

#endif
