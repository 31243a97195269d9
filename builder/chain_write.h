#ifndef WYX_BUILDER_CHAIN_WRITE_H
#define WYX_BUILDER_CHAIN_WRITE_H

#include <stdint.h>
#include <stdio.h>

#include "builder/pack_files.h"

/* Writing the payload container (drawn in payload/chunk_reader.h) behind a
   patcher image: chunks are appended highest index first, chunk 0 last.

   Each chunk is stored or compressed, whichever takes fewer bytes (stored on
   a tie). The compressed form is written first, at the chunk's place, and
   given up as soon as it reaches the stored size; the stored form then
   overwrites all of it, so nothing of the try is left behind. an empty input can only be compressed, since a stored size word
   of 0 is invalid. Compressed chunks carry a standard zlib stream (window 32
   KiB) made by deflate_encode. Memory does not depend on the size of a
   chunk: its bytes are read, compressed and written in segments. The file is
   refused before it would reach PACK_FILE_LIMIT (2 GiB). */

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
