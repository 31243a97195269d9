#ifndef WYX_PAYLOAD_DIFF_PATCH_H
#define WYX_PAYLOAD_DIFF_PATCH_H

#include <stdio.h>

#include "payload/chunk_reader.h"

/* Difference streams: the format of the stream that rebuilds a file from its
   old version, held in a payload chunk, and its application (the
   difference step that applies one to an installed file is
   update/patch_file.h).

   The stream is the chunk's content as chunk_read delivers it, stored or
   inflated. It is a sequence of commands; every word is a signed 32-bit
   little-endian integer. A command starts with its command word n:

     n = 0   end of the stream: the new file is complete. Whatever follows
             in the chunk is never read.
     n > 0   copy: one offset word follows, an absolute offset in the old
             file; n bytes of the old file starting there are appended.
             An offset with its top bit set is invalid.
     n < 0   literal: |n| bytes follow and are appended as they are. |n| is
             an unsigned 32-bit number: -2147483648 stands for 2147483648.

     +-----+--------+   +-----+----------------+   +---+
     | n>0 | offset |   | n<0 | |n| bytes ...  |   | 0 |   ...in any order
     +-----+--------+   +-----+----------------+   +---+

   The new file is the concatenation of what the commands append. There is
   no header, length or checksum; copies may take any range of the old file,
   in any order, as often as needed.

   The second kind, the add stream, says "take these old bytes and add this
   difference": one command covers a stretch of the new file that lines up
   with the old one where only some bytes changed (a recompiled executable's
   shifted addresses), its difference bytes mostly zeros. It starts with the
   two words DIFF_ADD_MARK and DIFF_ADD_OFFSET, which as a stream of the
   first kind is a copy from an offset with its top bit set: invalid, so no
   stream of the first kind can start so and both kinds share one chunk
   form. Commands follow; their words are 32-bit little-endian, a and b
   unsigned below 2^31, s signed:

     a = b = 0   end of the stream (no s word); whatever follows is never
                 read.
     else        s, then a difference bytes, then b literal bytes. The old
                 position p (0 at the start) moves by s; a new bytes follow,
                 byte i being old[p + i] + difference[i] modulo 256; p moves
                 past them (p + a); then the b literal bytes, as they are.
                 p + s must lie in 0 .. 2^31 - 1 and p + s + a below 2^31.

     +------+-------+   +---+---+---+--------------+-------------+   +---+---+
     | MARK | 0xFF..|   | a | b | s | a diff bytes | b new bytes |...| 0 | 0 |
     +------+-------+   +---+---+---+--------------+-------------+   +---+---+
*/

/* The add stream's first two words (little-endian "WYXA", then -1). */
const uint32_t DIFF_ADD_MARK = 0x41585957u;
const uint32_t DIFF_ADD_OFFSET = 0xFFFFFFFFu;
/* Bytes of an add command's words, and of its end. */
const uint32_t DIFF_ADD_COMMAND_WORDS = 12;
const uint32_t DIFF_ADD_END_WORDS = 8;

/* Applies the difference stream that reader delivers, of either kind,
   reading old_file (open "rb"; null stands for the empty file, from which
   every copy or add of a byte fails as one past its end) with at most one
   absolute seek per copy or add command (per block of an add when old_file
   is the reader's own stream) and writing output strictly in sequence. A
   copy or add that starts at most 4096 bytes after the end of the previous
   one reads through the gap instead of seeking, unless old_file is the
   reader's own stream. An add moves each block through a second 4096-byte
   buffer: its old bytes are read first, then its difference bytes. Commands are read with chunk_read
   one item at a time; every command moves its bytes through one 4096-byte
   buffer, in blocks of 4096 and one last block of 1 to 4096 bytes, and a
   block counts only when all of it is read and written.
   Returns 1 once the end command has been read; what the commands appended
   has then been handed to output, which the caller still has to flush and
   close. Returns 0 after one error box:
     read-failure text    a command word, offset word, difference or
                          literal bytes cannot be read whole from the
                          chunk, or an add stream's a or b word has its top
                          bit set (names exe_name)
     read-failure text    the seek of old_file to a copy offset fails, an
                          add's old position leaves 0 .. 2^31 - 1, or fewer
                          bytes than asked come from old_file (names
                          old_name)
     write-failure text   a block cannot be written to output whole (names
                          temp_name)
   and 0 without a box when the yield point, called before each block of a
   copy or a literal, stops the step (payload/step_yield.h).
   Blocks moved before the failure stay written. The three names serve only
   in the messages. */
int apply_diff(FILE *old_file, FILE *output, ChunkReader *reader, const char *old_name,
               const char *temp_name, const char *exe_name);

#endif
