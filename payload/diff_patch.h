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
   in any order, as often as needed. */

/* Applies the difference stream that reader delivers, reading old_file (open
   "rb"; null stands for the empty file, from which every copy fails as one
   past its end) with at most one absolute seek per copy command and writing output
   strictly in sequence. A copy that starts at most 4096 bytes after the end
   of the previous copy reads through the gap instead of seeking, unless
   old_file is the reader's own stream. Commands are read with chunk_read
   one item at a time; every command moves its bytes through one 4096-byte
   buffer, in blocks of 4096 and one last block of 1 to 4096 bytes, and a
   block counts only when all of it is read and written.
   Returns 1 once the end command has been read; what the commands appended
   has then been handed to output, which the caller still has to flush and
   close. Returns 0 after one error box:
     read-failure text    a command word, offset word or literal bytes
                          cannot be read whole from the chunk (names
                          exe_name)
     read-failure text    the seek of old_file to a copy offset fails, or
                          fewer bytes than asked come from it (names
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
