#ifndef WYX_TESTS_CHAIN_WRITER_H
#define WYX_TESTS_CHAIN_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

/* The tests' own payload writer: builds a container's bytes in memory, chunk
   by chunk, highest index first, so that the last chunk added is chunk 0.
   It also writes what a correct builder never would (any size word, a gzip
   stream, a stream that inflates to fewer bytes than it claims), so that
   the reader's refusals can be shown. */

typedef std::vector<unsigned char> Bytes;

Bytes bytes_of(const std::string &text);

/* count bytes of a repeatable pseudo-random pattern chosen by seed. */
Bytes pattern_bytes(size_t count, uint32_t seed);

/* Appends one little-endian 32-bit word. */
void put_word(Bytes *out, uint32_t word);

/* Appends a stored chunk: data, then its size word. */
void add_stored(Bytes *chain, const Bytes &data);

/* Appends a compressed chunk: the output-size word, the zlib stream of data
   (level 9), then the size word -(4 + stream length). output_size is the
   size the chunk claims; by default the real size of data. */
void add_compressed(Bytes *chain, const Bytes &data, int64_t output_size = -1);

/* The same with a gzip stream (header 1F 8B) in place of the zlib stream. */
void add_gzip(Bytes *chain, const Bytes &data);

/* Appends payload bytes followed by any size word at all. */
void add_raw(Bytes *chain, const Bytes &payload, uint32_t size_word);

/* The zlib stream of data at level 9. */
Bytes zlib_stream(const Bytes &data);

#endif
