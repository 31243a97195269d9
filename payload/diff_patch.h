#ifndef WYX_PAYLOAD_DIFF_PATCH_H
#define WYX_PAYLOAD_DIFF_PATCH_H

#include <stdint.h>
#include <stdio.h>

#include "payload/chunk_reader.h"
#include "payload/seal.h"

/* Difference patching: an installed file rebuilt from its old version and a
   difference stream held in a payload chunk.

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

/* Rebuilds target_path from its old content, held by the step's source (the
   target itself, or with check's source_path another file: a moved file's
   other name, which is only read), and the difference stream of payload
   chunk chunk_index (counted as chunk_open counts), then replaces the
   target with the result, or makes it when it is absent (its folder must
   be there). Without check (a payload without a seal) the source is the
   target, an existing file. With check (a sealed payload) a source that is
   absent stands for the empty file when check's before is the empty
   content {0, 0}, and the source (and a target that is not the source) is
   read whole first, unless check's before_known says the source was just
   found old: when the target already holds the step's new content or the
   content the whole run leaves it with, the step is done and nothing is
   written; when the source holds neither that nor the old content, the
   step fails; and the rebuilt temporary file must hold the new content
   before it may replace the target. Returns 1 when the target holds the
   new content, 0 after the error boxes, in the order of the work:
     open-failure text      the source cannot be opened "rb" and is no
                            absent empty one (names the source), or the
                            target's folder name cannot be allocated
                            (names the target)
     read-failure text      with check: the source cannot be read whole
                            (names it)
     other-version text     with check: the target is not new and the
                            source not old (names the source)
     temp-file text         GetTempFileNameA ("wyx" prefix) fails in the
                            target's folder
     create-failure text    the temporary file cannot be opened "wb" (names
                            the temporary path)
     out-of-memory text     no memory for the executable path
     open-failure text      the executable cannot be opened (names it)
     chunk_open's text,     the chunk cannot be opened: two boxes
       then open-failure
       text naming the
       executable
     apply_diff's texts     the stream cannot be applied (a read failure
                            names the source)
     write-failure text     the temporary file cannot be flushed to the disk
                            and closed (names the temporary path)
     check_written_file's   with check: the temporary file cannot be read
       texts                back or does not hold the new content
     delete-failure text    the target cannot be replaced, for example
                            while another process holds it open (names the
                            target)
     rename-failure text    the replace failed and the target is gone (the
                            temporary path, then the target)
     create-failure text    in place of the two above for a step that makes
                            its target (the source is another file, or an
                            absent one): the new file cannot take the
                            target's name (names the target)
   The temporary file is made in the target's folder (path_folder: "." for a
   path without a separator, or whose only separator is its first
   character), after the leftovers of earlier runs there are removed
   (remove_stale_temps), and is on the disk before it replaces the target in
   one MoveFileExA (REPLACE_EXISTING, WRITE_THROUGH): at no moment is the
   target missing or half-written. After every failure but the rename failure the
   target is as it was and the temporary file is gone; the rename failure
   leaves the complete new content in the temporary file, for the user to
   rename by hand. The source, when it is another file, is never written. */
int patch_file(const char *target_path, uint32_t chunk_index, const StepCheck *check = nullptr);

#endif
