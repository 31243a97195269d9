#ifndef WYX_BUILDER_CHAIN_WRITE_H
#define WYX_BUILDER_CHAIN_WRITE_H

#include <stdint.h>
#include <stdio.h>

#include "builder/pack_files.h"
#include "payload/chunk_reader.h"

/* Writing the payload container (drawn in payload/chunk_reader.h) behind a
   patcher image: chunks are appended highest index first, chunk 0 last.

   Each chunk is stored or compressed, as a zlib stream or as an LZMA
   stream, whichever takes fewest bytes (stored on a tie, then zlib) of
   those tried. The compressed forms are written first: LZMA at the chunk's
   place, then zlib after it, given up as soon as it passes LZMA's size,
   and written again at the chunk's place when it wins. zlib at the
   output's level (above ZLIB_ESTIMATE_LEVEL) is tried only when zlib at
   ZLIB_ESTIMATE_LEVEL comes within LZMA's size x 100 /
   ZLIB_ESTIMATE_PERCENT: that estimate costs a tenth to a twentieth of
   level 12 on difference streams. Level 12 is 0.88-0.99 x level 9 on the
   benchmark's streams; a level 12 left out beats LZMA only where it is
   below 0.90 x level 9 and then by less than that gap (on the benchmark's
   pairs only on ELF, by 752 bytes: 0.34 %). The stored form overwrites all of a losing try. Bytes that a
   longer try left after the chunk's end lie beyond the chain (out->size)
   and are overwritten by the next chunk or never copied. An empty input
   can only be compressed, since a stored size word of 0 is invalid. zlib
   streams (window 32 KiB) are made by deflate_encode, LZMA streams by
   lzma_encode. Memory does not depend on the size of a chunk: its bytes
   are read, compressed and written in segments. The file is refused before
   it would reach PACK_FILE_LIMIT (2 GiB). */

/* The estimate of zlib at the output's level: the level it is made at,
   and the share of it (in percent) that the output's level must beat LZMA
   with for the estimate to let it be tried. */
const int ZLIB_ESTIMATE_LEVEL = 9;
const uint32_t ZLIB_ESTIMATE_PERCENT = 90;

/* The patch being written. */
struct ChainOutput {
    FILE *stream;          /* open "wb+" (or "rb+"), at its end */
    const char *name;      /* named in messages */
    uint32_t size;         /* bytes of the patch so far */
    uint32_t origin;       /* the patch's offset of the stream's first byte */
    int level;             /* deflate_encode's level */
};

/* Where one chunk's bytes come from: the whole of an open file (data null),
   or size bytes in memory (file null). name is shown in messages. */
struct ChunkSource {
    FILE *file;
    const unsigned char *data;
    uint32_t size;
    const char *name;
};

/* What was written for one chunk. */
struct ChunkWritten {
    uint32_t position;     /* offset of its payload in the patch */
    int compressed;        /* 1 compressed, 0 stored */
    ChunkCoder coder;      /* how: stored, zlib or LZMA */
    uint32_t payload_size; /* bytes of its payload (m, or n) */
};

/* Starts out on stream (empty, open for update in binary mode) as the part
   of a patch that begins at offset origin: the stub and whatever precedes
   the chain are written elsewhere. Cannot fail. */
void chain_start_at(ChainOutput *out, FILE *stream, const char *name, int level, uint32_t origin);

/* Appends one chunk holding source's bytes, stored or compressed, and
   records what it wrote in *written (may be null). Returns nonzero on
   success; 0 after a message: the source cannot be read (names it), the
   output cannot be written (names it), or the file would reach 2 GiB
   (names the output and the source). */
int chain_add(ChainOutput *out, const ChunkSource *source, ChunkWritten *written);

/* Appends the smallest valid chunk, for a chunk index no step uses: one
   stored zero byte (5 bytes with its size word). Same failures. */
int chain_add_filler(ChainOutput *out, ChunkWritten *written);

/* Flushes the stream (it stays open; the caller closes it). Nonzero on
   success, 0 after the write-failure message. */
int chain_finish(ChainOutput *out);

#endif
