#ifndef WYX_UPDATE_EXTRACT_FILE_H
#define WYX_UPDATE_EXTRACT_FILE_H

#include <stdint.h>

#include "payload/seal.h"

/* Writes the whole output of payload chunk chunk_index (counted as chunk_open
   counts) as the file target_path, an absolute, writable path, creating the
   missing folders on its way. Returns 1 when the target holds exactly the
   chunk's output size in bytes, 0 after one error box:
     out-of-memory text         no memory for the executable path
     open-failure text          the executable cannot be opened (names it)
     chunk_open's texts         the chunk cannot be found or opened
     write-failure text         make_path_dirs failed (names the target)
     create-failure text        the new file cannot be created beside the
                                target, or cannot take its place (the target)
     read-failure text          a block cannot be read from the chunk (names
                                the executable)
     write-failure text         a block cannot be written or the file cannot
                                be flushed to the disk (names the target)
     check_written_file's texts with check (a sealed payload; null for
                                none): the written file cannot be read back
                                or is not the content the seal gives
   The chunk is opened before any folder is made or any file created, so a
   missing or damaged chunk changes nothing. The content is written into a
   temporary file ("wyx" prefix) in the target's folder and replaces the
   target only once all of it is on the disk: after any failure the target is
   as it was and no temporary file is left. Folders created stay. */
int extract_file(char *target_path, uint32_t chunk_index, const StepCheck *check = nullptr);

/* Makes every folder on path, the absolute path of a file, that does not
   exist yet, outermost first. Returns 1 when all exist, 0 after the
   write-failure text naming the whole path. The drive root ("C:\"), or the
   leading backslashes ("\\" or "\"), are never probed or created; the text
   after the last backslash is the file's own name and is left alone. A
   forward slash is not a separator. The path is cut at one backslash at a
   time and put back before anything else is done, so the caller sees it
   unchanged. The current directory is moved while folders are probed and set
   back before the call returns, unless setting it back is what failed. */
int make_path_dirs(char *path);

/* Probing the folders of a path costs a call into the system for each
   folder on it, and a run of thousands of files writes each folder's files
   one after another. From remember_made_folders on, make_path_dirs
   remembers the folders of the last MADE_FOLDERS_KEPT paths it has found or
   made whole (forgetting any earlier ones), and returns 1 at once, probing
   nothing, for a path whose folder is among them, until
   forget_made_folders; outside that span every call probes. A run removes
   folders only after its last file is written (update/removal.h), so a
   folder remembered is there. Neither asks for memory or shows anything. */
enum { MADE_FOLDERS_KEPT = 32 };
void remember_made_folders(void);
void forget_made_folders(void);

#endif
