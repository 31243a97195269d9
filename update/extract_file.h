#ifndef WYX_UPDATE_EXTRACT_FILE_H
#define WYX_UPDATE_EXTRACT_FILE_H

#include <stdint.h>

#include "payload/seal.h"

/* One extraction step: a chunk of the patcher's own payload written whole
   as its target. */

/* Writes the whole output of payload chunk chunk_index (counted as chunk_open
   counts) as the file target_path, an absolute, writable path, creating the
   missing folders on its way (update/make_path_dirs.h). Returns 1 when the
   target holds exactly the chunk's output size in bytes, 0 after one error
   box, in the order of the work:
     out-of-memory text         no memory for the executable path
     open-failure text          the executable cannot be opened (names it)
     chunk_open's texts         the chunk cannot be found or opened
     write-failure text         make_path_dirs failed (names the target)
     out-of-memory text         no memory for the target's folder name
     create-failure text        the new file cannot be made beside the
                                target: no temporary name, or it cannot be
                                opened for writing (names the target)
     read-failure text          a block cannot be read from the chunk (names
                                the executable)
     write-failure text         a block cannot be written or the file cannot
                                be flushed to the disk (names the target)
     check_written_stream's     with check (a sealed payload; null for
       texts                    none): the written file cannot be read back
                                or is not the content the seal gives
     write-failure text         with check: the checked file cannot be
                                closed (names the target)
     in-use text                the new file cannot take the target's place
                                while another program holds the target
                                open (names the target)
     create-failure text        the new file cannot take the target's place
                                otherwise (names the target)
   and 0 without a box when the yield point stops the step
   (payload/step_yield.h) while the chunk is copied or the written file is
   read back.
   The chunk is opened before any folder is made or any file created, so a
   missing or damaged chunk changes nothing. The content is written into a
   temporary file ("wyx" prefix) in the target's folder and replaces the
   target only once all of it is on the disk (update/step_commit.h): after
   any failure the target is as it was and no temporary file is left.
   Folders created stay. */
int extract_file(char *target_path, uint32_t chunk_index, const StepCheck *check = nullptr);

#endif
