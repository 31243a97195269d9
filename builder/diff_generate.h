/* diff_generate.h -- difference streams between two files: generation and an
   in-memory check.

   A difference stream is a sequence of commands made of signed 32-bit
   little-endian words. Command word n:
     n == 0  end of stream; bytes after it are ignored;
     n >  0  one offset word follows (>= 0): append n bytes of the old file
             starting at that absolute offset;
     n <  0  |n| literal bytes follow (|n| read as unsigned 32-bit, so
             -2147483648 means 2^31 bytes): append them.
   The new file is the concatenation of what the commands append. The patch
   stores the stream as-is or zlib-compressed, whichever is smaller, so the
   generator chooses commands for their size after zlib compression.

   Portable C++17 (standard library and zlib only), deterministic: the same
   inputs give the same stream bytes on every platform and word size. */
#ifndef WYX_DIFF_GENERATE_H
#define WYX_DIFF_GENERATE_H

#include <cstdint>
#include <cstdio>
#include <vector>

/* Memory the generator needs besides the two files, for --help texts:
   while matching, the old file's index (4 bytes per old byte and a head
   table of a quarter byte per old byte, one byte from 32 MiB of old file
   on; below 1 MiB its suffix array, 4 bytes per old byte) and 8 bytes per candidate match; then, while
   choosing, 8 bytes per command of each cost setting parsed at once (up
   to four at level 9, then twelve more for small streams) and about 1 MiB
   each, and the stream itself. */
#define DIFF_MEMORY_TEXT "about 4 x old + 2 x new bytes"

/* Largest old + new the format allows (offsets and lengths are 31-bit). */
#define DIFF_MAX_TOTAL 0x7fffffffu

/* How matches between the files are found (DiffOptions.match_index). */
enum DiffMatchIndex {
    DIFF_MATCH_AUTO,         /* the suffix array below 1 MiB of old file,
                                the hash index from there on */
    DIFF_MATCH_SUFFIX_ARRAY, /* the longest match anywhere in the old file
                                at every search: time grows faster than
                                the input */
    DIFF_MATCH_HASH          /* chains of 6-byte hashes, a bounded number
                                of entries per search: linear time */
};

struct DiffOptions {
    /* 1 (fast: one parse) .. 9 (best: several parses, the smallest after
       zlib is kept; 5..8 try two). Values outside 1..9 are clamped. From
       1 MiB of input on, the index of the old file, the search of the new
       one, the parses and the zlib measurements run in threads
       (std::thread); the stream does not depend on them. */
    int level;
    /* When not NULL, progress lines ("diff: ...") are written here as the
       work advances (the builder passes stderr when asked to show it). */
    FILE *progress;
    /* DIFF_MATCH_AUTO unless a test or a benchmark wants one of them. */
    DiffMatchIndex match_index;
};

/* Fills *options with the defaults: level 9, no progress output,
   DIFF_MATCH_AUTO. */
void diff_options_init(DiffOptions *options);

/* Builds a difference stream that turns old_data[0 .. old_size) into
   new_data[0 .. new_size) and stores it in *stream (replacing its contents);
   the stream ends with its end-of-stream word. Either buffer may be NULL when
   its size is 0. options may be NULL (defaults).
   With the hash index and a new file of 1 MiB or more, the old file is
   first searched for samples of the new one (32 bytes every 1 KiB); when
   none occurs, the single-literal stream is the result at once (the files
   share no run of 1055 bytes or more).
   The stream is never larger after zlib (level 6, which ranks streams like
   level 9; streams over 8 MiB measured in 8 MiB pieces, as the builder
   compresses them) than the single-literal stream (the whole new file as one
   literal command), which compresses to the zlib size of the new file plus
   a few bytes for its two command words.
   Returns nonzero on success; 0 when old_size + new_size >= 2^31
   (DIFF_MAX_TOTAL) or when a buffer is NULL with a nonzero size (*stream is
   then empty). Memory: DIFF_MEMORY_TEXT; running out of memory ends the
   process (std::vector in a -fno-exceptions build). */
int diff_generate(const unsigned char *old_data, uint32_t old_size,
                  const unsigned char *new_data, uint32_t new_size,
                  std::vector<unsigned char> *stream,
                  const DiffOptions *options);

/* Applies stream[0 .. stream_size) to old_data in memory and compares the
   result with new_data[0 .. new_size), without allocating.
   Returns nonzero when the stream is well formed (every command complete,
   every copy inside the old file, an end-of-stream word present) and
   rebuilds new_data exactly; 0 otherwise: a truncated command, a negative
   offset, a copy beyond old_size, output beyond new_size or a byte that
   differs, a missing end word, or output shorter than new_size. */
int diff_check(const unsigned char *old_data, uint32_t old_size,
               const unsigned char *new_data, uint32_t new_size,
               const unsigned char *stream, size_t stream_size);

#endif
