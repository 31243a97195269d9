#ifndef WYX_UPDATE_PATCH_FILE_H
#define WYX_UPDATE_PATCH_FILE_H

#include <stdint.h>

#include "payload/seal.h"

/* One difference step: an installed file rebuilt from its old content and a
   difference stream (payload/diff_patch.h) held in a chunk of the patcher's
   own payload. */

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
                            absent empty one (names the source)
     read-failure text      with check: the source cannot be read whole
                            (names it)
     other-version text     with check: the target is not new and the
                            source not old (names the source)
     open-failure text      the target's folder name cannot be allocated
                            (names the target)
     temp-file text         no temporary file ("wyx" prefix) can be made
                            and opened in the target's folder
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
     check_written_stream's with check: the temporary file cannot be read
       texts                back or does not hold the new content
     write-failure text     with check: the checked file cannot be closed
                            (names the temporary path)
     in-use text            the target cannot be replaced while another
                            program holds it open (names the target)
     delete-failure text    the target cannot be replaced otherwise (names
                            the target)
     rename-failure text    the replace failed and the target is gone (the
                            temporary path, then the target)
     create-failure text    in place of the two above for a step that makes
                            its target (the source is another file, or an
                            absent one): the new file cannot take the
                            target's name (names the target; the in-use
                            text when another program holds a file there)
   and 0 without a box when the yield point stops the step
   (payload/step_yield.h) while the source is read, the stream is applied or
   the written file is read back.
   The temporary file is made in the target's folder (path_folder: "." for a
   path without a separator, or whose only separator is its first
   character), after the leftovers of earlier runs there are removed
   (remove_stale_temps), and is on the disk before it replaces the target in
   one MoveFileExW (REPLACE_EXISTING, WRITE_THROUGH; a read-only target
   too, base/safe_write.h): at no moment is the target missing or
   half-written. The source is closed before the replacement. After every
   failure but the rename failure the target is as it was and the temporary
   file is gone; the rename failure leaves the complete new content in the
   temporary file, for the user to rename by hand. The source, when it is
   another file, is never written. */
int patch_file(const char *target_path, uint32_t chunk_index, const StepCheck *check = nullptr);

#endif
