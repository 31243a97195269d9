#ifndef WYX_PAYLOAD_CHAIN_WALK_H
#define WYX_PAYLOAD_CHAIN_WALK_H

#include <stdint.h>
#include <stdio.h>

/* Walking the chain of the payload container (payload/chunk_reader.h) back
   from its end, one size word at a time. The reader walks to the one chunk
   it opens; the start-up check, wyxpack list and wyxpack verify walk the
   whole chain once, down to where it must begin. Nothing here shows a
   message: the results say what was found. */

/* What one step back found. */
enum ChainStep {
    CHAIN_STEP_OK,          /* a chunk: *position moved to its payload */
    CHAIN_STEP_READ_FAILED, /* the stream could not seek or read */
    CHAIN_STEP_NO_WORD,     /* fewer than 4 bytes lie between start and
                               *position: no room for a size word */
    CHAIN_STEP_ZERO_WORD,   /* the size word is 0 */
    CHAIN_STEP_PAST_START   /* the payload would begin before start */
};

/* Reads the size word that ends at *position (a file offset) and, when its
   chunk lies wholly between start and *position, sets *size_word to it and
   moves *position back to the first byte of the chunk's payload; the
   stream then stands there. Otherwise *position stays and *size_word holds
   the word read (0 when none was). */
ChainStep chain_step(FILE *stream, uint32_t start, uint32_t *position, uint32_t *size_word);

/* One chunk of a walked chain. */
struct ChainLink {
    uint32_t position;   /* file offset of its payload */
    uint32_t size_word;  /* its size word, as stored (signed) */
};

/* The whole chain between start and end, as found. */
struct ChainWalk {
    ChainStep result;    /* CHAIN_STEP_OK: the walk reached start exactly */
    ChainLink *links;    /* links[i] is chunk i (heap; null when count 0) */
    uint32_t count;      /* chunks walked whole */
    uint32_t stopped;    /* where the walk stopped: start when whole, else
                            the end of what could not be walked */
    uint32_t bad_word;   /* the size word that stopped the walk, if read */
    int out_of_memory;   /* 1 when the links could not be kept */
};

/* Walks the chain that ends at end back to start (start <= end), reading
   each size word once, and fills *walk. Returns 1 when the walk reached
   start exactly; 0 when it stopped early (walk->result says why, with
   walk->stopped and bad_word) or memory ran out (out_of_memory). The links
   found are kept in every case; chain_walk_free releases them. */
int chain_walk(FILE *stream, uint32_t start, uint32_t end, ChainWalk *walk);

/* Releases the links of a walk; the walk is then empty. */
void chain_walk_free(ChainWalk *walk);

#endif
