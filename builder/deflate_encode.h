#ifndef WYX_BUILDER_DEFLATE_ENCODE_H
#define WYX_BUILDER_DEFLATE_ENCODE_H

#include <stdint.h>
#include <stdio.h>

#include "builder/chain_write.h"

/* The encoder of compressed chunks: a standard zlib stream (RFC 1950,
   window 32 KiB) that the patcher's inflate reads.

   libdeflate compresses the input in segments of DEFLATE_SEGMENT bytes (its
   level 12 makes about 4 % smaller streams than zlib -9 on executables and
   texts, in about the same time). Each segment's deflate data is spliced
   into one stream: the final-block bit of every segment but the last is
   cleared, and an empty stored block brings the next segment to a byte
   boundary. Segments do not see each other's bytes, which costs about
   0.01 % against one segment for the whole input (4 MiB segments against
   8: 0.01 % on the benchmark's streams), lets up to DEFLATE_WORKERS of
   them compress at once, and keeps memory at about 2 x DEFLATE_SEGMENT
   bytes per worker whatever the input's size.
   Deterministic: libdeflate is compiled from the same sources into every
   build, so the same input and level give the same bytes on every
   platform. */

/* libdeflate's levels: 1 (fastest) to 12 (smallest). */
const int DEFLATE_LEVEL_MIN = 1;
const int DEFLATE_LEVEL_MAX = 12;
const int DEFLATE_LEVEL_DEFAULT = 12;

/* Bytes of input compressed as one segment. */
const uint32_t DEFLATE_SEGMENT = 4u << 20;
/* Segments compressed at once, each in a thread of its own with its
   compressor and buffers (about 2 x the segment and 1 MiB each), from
   DEFLATE_PARALLEL_FROM bytes of two segments on; the stream is the same
   bytes as one thread makes. */
const int DEFLATE_WORKERS = 4;
const uint64_t DEFLATE_PARALLEL_FROM = 1u << 20;

enum DeflateResult {
    DEFLATE_DONE,         /* the whole stream was written */
    DEFLATE_TOO_LARGE,    /* it would exceed the limit; stopped early */
    DEFLATE_READ_FAILED,  /* the source could not be read */
    DEFLATE_WRITE_FAILED, /* the output could not be written */
    DEFLATE_NO_MEMORY     /* the buffers or the compressor could not be had */
};

/* Writes the zlib stream of source's bytes to output at its current
   position, at level, compressed in segments of segment bytes (the builder
   passes DEFLATE_SEGMENT; at most DEFLATE_SEGMENT, at least 1), and sets
   *written to the stream's length. Stops with
   DEFLATE_TOO_LARGE as soon as the stream would exceed limit bytes (what it
   wrote by then stays in the file). Shows nothing; progress goes through
   progress_show. */
DeflateResult deflate_encode(const ChunkSource *source, FILE *output, int level, uint32_t segment,
                             uint32_t limit, uint32_t *written);

#endif
