#ifndef WYX_PAYLOAD_OWN_PAYLOAD_H
#define WYX_PAYLOAD_OWN_PAYLOAD_H

#include <stdint.h>
#include <stdio.h>

#include "payload/chain_walk.h"
#include "payload/chunk_reader.h"
#include "payload/path_sum.h"
#include "payload/seal.h"

/* The patcher's own payload as this layer sees it: the record in its image,
   the opening of its chunks and the check of a file just written from it.
   The seal that the start-up check finds and the run consults is
   update/own_seal.h's. */

/* The patcher's own record, in its image: payload/payload_record.cpp in the
   patcher, a stand-in in the unit tests. Read through a volatile lvalue so
   that the compiler never folds the bytes the builder fills in later. */
extern const volatile unsigned char PAYLOAD_RECORD[SEAL_RECORD_SIZE];

/* Reads the file just written at path, open as stream for reading with
   everything written flushed to the system, from its start (the stream is
   set there first, which also drops whatever the stream held of it, so
   that every byte comes from the file) and compares its size and CRC with
   expected. The stream stays open, its position at the end. Returns 1 when
   they match; 0 after one box: the read-failure text naming path when it
   cannot be read, the damaged-patcher text naming the patcher's executable
   when it differs (what the payload gave is not what the seal promised),
   the out-of-memory text when the executable's path cannot be had for that
   box; 0 without a box when the yield point stopped the read
   (payload/step_yield.h). */
int check_written_stream(FILE *stream, const char *path, const SealSum *expected);

/* Opens the patcher's own executable (own_exe_path) for reading: returns
   the stream and sets *exe_path to its path, a heap string to heap_free
   once the stream is closed. Returns null after one box, the out-of-memory
   text or the open-failure text naming the path, with *exe_path null. */
FILE *own_exe_open(char **exe_path);

/* The chain of the patcher's own file as the start-up check walked it and
   found it intact (update/own_seal.h sets it): links[i] is chunk i. Empty
   for a payload without a seal. */
extern ChainWalk g_own_chain;

/* Opens chunk index of the patcher's own executable, open as stream: where
   g_own_chain holds the chunk, at the place the start-up check found it (no
   walk); else by the walk from the end of the file (chunk_open). Fails,
   shows and returns as chunk_open does. */
ChunkReader *own_chunk_open(FILE *stream, uint32_t index, const char *exe_path);

/* A chunk of the patcher's own executable, open for reading. */
struct OwnChunk {
    char *exe_path;      /* the executable's path, a heap string */
    FILE *exe;           /* the executable, open "rb" */
    ChunkReader *reader; /* the chunk, read from exe */
};

/* Opens the executable (own_exe_open; or takes the one kept open, see
   keep_own_exe) and its chunk chunk_index, counted as
   chunk_open counts, where the start-up check found it (own_chunk_open):
   what a file step reads (update/step_commit.h).
   Returns 1 with own filled; 0 after the boxes, in order, with nothing
   held:
     out-of-memory text     no memory for the executable's path
     open-failure text      the executable cannot be opened (names it)
     chunk_open's text      the chunk cannot be found or opened; then, when
                            failure_text is not null, failure_text naming
                            the executable */
int open_own_chunk(uint32_t chunk_index, const char *failure_text, OwnChunk *own);

/* Closes the chunk, then the executable, and frees its path; between
   keep_own_exe and release_own_exe the executable and its path stay for the
   next open_own_chunk instead, unless the stream has its error mark. */
void close_own_chunk(OwnChunk *own);

/* An update run opens its own executable once: from keep_own_exe on,
   open_own_chunk takes the executable that an earlier step of the run left
   open (its boxes then come from the chunk alone), and close_own_chunk
   leaves it open, until release_own_exe closes it and frees its path.
   Outside that span every open_own_chunk opens the executable and every
   close_own_chunk closes it. Neither shows anything. */
void keep_own_exe(void);
void release_own_exe(void);

#endif
