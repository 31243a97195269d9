#ifndef WYX_PAYLOAD_CHUNK_READER_H
#define WYX_PAYLOAD_CHUNK_READER_H

#include <stdint.h>
#include <stdio.h>

#include <lzma.h>
#include <zlib.h>

/* The payload container: update data appended to the patcher's own executable.

   A chain of chunks follows the executable image and ends the file. All words
   are 32-bit little-endian. There is no header, magic, count or checksum: the
   chain is found only by walking back from the end of the file. (A patch
   that wyxpack builds carries a seal as well, drawn in payload/seal.h; this
   reader neither needs nor checks it.) A signed patcher has its certificate
   table after the chain: the security directory of its PE headers points at
   a table that ends the file, and the container ends where it begins.

     +------------------+-----------+--------+-----+-----------+--------+-----+
     | executable image | payload   | size   | ... | payload 0 | size 0 | EOF |
     |                  |   K-1     | K-1    |     |           |        |     |
     +------------------+-----------+--------+-----+-----------+--------+-----+

   Chunk 0 is the last chunk in the file; its size word is the last four bytes.
   Chunk k+1 lies immediately before chunk k, so a builder appends the
   highest-numbered chunk first and chunk 0 last. A size word n (signed) says:

     n > 0   stored chunk: n bytes of data, delivered as they are.
     n < 0   compressed chunk of m = -n bytes (5 <= m <= 2147483647):
               +--------------------+---------------------+
               | output size (u32)  | stream, m-4 bytes   |
               +--------------------+---------------------+
             the output size is what the stream decodes to. The stream's
             first byte says its coder:
               CHUNK_LZMA_MARK (0x4C): an LZMA stream, drawn below;
               CHUNK_LZMA_BLOCKS_MARK (0x4D): an LZMA stream in blocks,
               drawn below;
               any other: a zlib stream (RFC 1950). A zlib stream's first
               byte has 8 (deflate) in its low four bits, so no zlib stream
               begins with either mark, and every chunk that is not LZMA
               reads as zlib, as before there was LZMA.
             The LZMA stream (m >= CHUNK_LZMA_MIN):
               +------+------------+----------------+--------------------+
               | 0x4C | properties | dictionary     | LZMA data          |
               |      | (1 byte)   | size (u32)     | (range coded)      |
               +------+------------+----------------+--------------------+
             properties = (pb * 5 + lp) * 9 + lc with lc + lp <= 4 and
             pb <= 4; the dictionary size is at most CHUNK_LZMA_DICT_MAX
             (the patcher's memory: a chunk asking for more is refused as
             damaged). The data is LZMA1 that ends after exactly output
             size bytes, without an end marker.
             The LZMA stream in blocks (m >= CHUNK_LZMA_BLOCKS_MIN), whose
             blocks are independent of each other, so that a builder
             encodes them at once:
               +------+------------+------------+------------+---------+-----+
               | 0x4D | properties | dictionary | block size | block 0 | ... |
               |      | (1 byte)   | size (u32) | B (u32)    |         |     |
               +------+------------+------------+------------+---------+-----+
             properties and dictionary size as above, for every block;
             B >= 1. Block k gives output bytes k x B onwards: B of them, the
             last block what is left up to the output size (blocks =
             output size / B, rounded up). Each block is its data's length
             (u32), then LZMA1 data from a fresh decoder that ends after
             exactly the block's bytes, without an end marker, at the end of
             that length; the last block ends the stream.
     n = 0   invalid anywhere, also in a chunk that is only walked over.

   File positions are signed 32-bit: the executable with its payload stays
   below 2 GiB. The chain carries no names; which chunk feeds which update
   step is fixed by the manifest, and several steps may share a chunk. */

/* A size word read and made as drawn above. */

/* 1 when size word n gives a compressed chunk (n < 0), 0 for a stored one. */
inline int size_word_compressed(uint32_t n)
{
    return (n & 0x80000000u) != 0;
}

/* The bytes of payload that size word n gives, as an unsigned number: n
   stored, m = -n compressed (2147483648 for -2147483648, which no chunk may
   carry). */
inline uint32_t size_word_magnitude(uint32_t n)
{
    return size_word_compressed(n) ? 0u - n : n;
}

/* The size word of a payload of m bytes (1 <= m <= 2147483647), compressed
   when compressed is nonzero. */
inline uint32_t size_word_make(uint32_t m, int compressed)
{
    return compressed ? 0u - m : m;
}

/* The smallest payload of a compressed chunk: its output-size word and one
   byte of zlib stream. */
const uint32_t CHUNK_COMPRESSED_MIN = 5;

/* The first byte of an LZMA stream, and the bytes of the stream before its
   data: the mark, the properties byte and the dictionary size. */
const unsigned char CHUNK_LZMA_MARK = 0x4C;
const uint32_t CHUNK_LZMA_HEADER = 6;
/* The smallest payload of an LZMA chunk: the output-size word, the header
   and the range coder's first five bytes. */
const uint32_t CHUNK_LZMA_MIN = 4 + CHUNK_LZMA_HEADER + 5;

/* The first byte of an LZMA stream in blocks, the bytes before its first
   block (the mark, the properties byte, the dictionary size and the block
   size), and its smallest payload: the output-size word, that header, one
   block's length word and its range coder's first five bytes. */
const unsigned char CHUNK_LZMA_BLOCKS_MARK = 0x4D;
const uint32_t CHUNK_LZMA_BLOCKS_HEADER = 10;
const uint32_t CHUNK_LZMA_BLOCKS_MIN = 4 + CHUNK_LZMA_BLOCKS_HEADER + 4 + 5;

/* The largest dictionary an LZMA chunk may ask for: the decoder holds it
   whole (with some 30 KiB of state), whatever the chunk's size. */
const uint32_t CHUNK_LZMA_DICT_MAX = 16u << 20;

/* How a chunk's bytes are coded. */
enum ChunkCoder {
    CHUNK_STORED,
    CHUNK_ZLIB,
    CHUNK_LZMA
};

/* Size of every block moved between a file and a buffer. */
const uint32_t CHUNK_BLOCK = 4096;

/* One open chunk. Every fetch first seeks to position, so several readers can
   share one stream and the caller may move the stream between reads.
   Invariant: position + remaining is the offset of the chunk's size word. */
struct ChunkReader {
    FILE *stream;              /* the container, opened "rb" by the caller */
    ChunkCoder coder;
    z_stream inflater;         /* set up only for a zlib chunk */
    lzma_stream decoder;       /* set up only for an LZMA chunk */
    unsigned char decoded[CHUNK_BLOCK]; /* LZMA: output decoded a block
                                  at a time, decoded_at .. decoded_end not
                                  yet read */
    uint32_t decoded_at, decoded_end;
    int decoder_failed;        /* LZMA: a block failed; every read fails */
    unsigned char lzma_properties[5]; /* LZMA: the properties byte and the
                                  dictionary size, for every block */
    uint32_t lzma_block;       /* LZMA in blocks: B; 0 for one stream */
    uint32_t block_output;     /* LZMA: output bytes of the current block
                                  (of the whole stream when one) */
    uint32_t block_remaining;  /* LZMA: its data's bytes not yet fetched */
    uint32_t output_before;    /* LZMA: output of the blocks before it */
    unsigned char input[CHUNK_BLOCK]; /* fetched, not yet inflated bytes */
    uint32_t remaining;        /* payload bytes not yet fetched (of the zlib
                                  stream, or of the LZMA data, for a
                                  compressed chunk) */
    uint32_t compressed_size;  /* m - 4 when compressed, 0 when stored */
    uint32_t output_size;      /* the chunk's output size */
    int32_t position;          /* file offset of the next byte to fetch */
};

/* Opens chunk index (0 = the last in the file) of the container on stream,
   which is open for reading in binary mode; where it stands does not matter.
   The walk starts at the end of the container (find_container_end).
   Returns a new reader, or null after an error box naming file_name (the read
   failure text: the chain or the chunk's words cannot be read, or an LZMA
   chunk is too short, has invalid properties, asks for a dictionary over
   CHUNK_LZMA_DICT_MAX, has a block size of 0 or a first block longer than
   the payload; the out-of-memory text when the record, the inflater or the
   decoder cannot be set up); nothing stays allocated then.
   Reads no payload byte of a stored chunk; reads the output-size word and
   the stream's first byte of a compressed one, an LZMA stream's header,
   and the first block's length word of an LZMA stream in blocks. */
ChunkReader *chunk_open(FILE *stream, uint32_t index, const char *file_name);

/* Opens the chunk whose payload begins at file offset position and whose
   size word is size_word, as a walk of the chain found it (chain_walk.h),
   without walking again. Fails, shows and returns as chunk_open does for
   the chunk it has found. */
ChunkReader *chunk_open_at(FILE *stream, uint32_t position, uint32_t size_word, const char *file_name);

/* Opens the length bytes of stream from file offset position as a stored
   chunk's payload, for data that is no chunk of a container (a difference
   stream in a file of its own): the reader that chunk_open_at makes of a
   stored size word. Returns a new reader, or null after an error box (the
   read failure text naming file_name when the data does not end within
   signed 32-bit positions, the out-of-memory text when the record cannot be
   allocated). Reads nothing. */
ChunkReader *chunk_open_stored(FILE *stream, uint32_t position, uint32_t length, const char *file_name);

/* Returns the chunk's output size: the stored size, or the size its
   stream decodes to as the chunk says. */
uint32_t chunk_output_size(const ChunkReader *reader);

/* Reads item_count items of item_size bytes each into consecutive places of
   buffer and returns how many were read whole, stopping at the first that
   cannot be. Shows nothing; callers report a short result themselves. An
   item_size of 0 counts every item as read; an item_count of 0 returns 0. */
uint32_t chunk_read(void *buffer, uint32_t item_size, uint32_t item_count, ChunkReader *reader);

/* The read paths behind chunk_read, each for one item of length bytes.
   Return nonzero when all length bytes were produced, 0 otherwise.
   length 0 succeeds without touching the file.
   chunk_read_stored: a request larger than what remains consumes the rest
   and fails. chunk_read_inflated: fails when the stream ends or is damaged
   before length bytes come out, or when the fetched input runs out; it never
   demands the end of the stream or its trailer. chunk_read_lzma: decodes a
   block of CHUNK_BLOCK output bytes at a time (far fewer calls of the
   decoder for the small items of a difference stream) and fails when a
   block it needs cannot be decoded whole: the data is damaged or runs out
   within it, or, in the block that reaches the output size, does not end
   there; also when length goes past the output size. In blocks, the
   decoder starts afresh at each block (the same memory), and a read also
   fails when a block's length word cannot be read or goes past the
   payload, or when a block's data does not end at its length or the last
   block at the payload's end. Once a block has failed every read fails. */
int chunk_read_stored(void *buffer, uint32_t length, ChunkReader *reader);
int chunk_read_inflated(void *buffer, uint32_t length, ChunkReader *reader);
int chunk_read_lzma(void *buffer, uint32_t length, ChunkReader *reader);

/* Ends the inflater or the decoder of a compressed chunk and frees the
   reader; does not close the stream. Always returns nonzero. */
int chunk_close(ChunkReader *reader);

#endif
