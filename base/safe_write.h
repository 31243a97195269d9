#ifndef WYX_BASE_SAFE_WRITE_H
#define WYX_BASE_SAFE_WRITE_H

#include <stdio.h>

/* Helpers for writing a file so that a failure never leaves a half-written
   file where a good one stood: the new content goes into a temporary file in
   the target's own folder, reaches the disk, and only then takes the
   target's place. */

/* The folder of path, as a new heap string (heap_free it), or null when
   memory runs out. The folder ends before the last separator of either kind,
   '\' or '/'; a path without one, or whose only separator is its first
   character, gives ".". */
char *path_folder(const char *path);

/* Flushes stream, commits its bytes to the disk and closes it. The stream is
   closed in every case. Returns nonzero only when every step succeeded: a
   full disk or a failing device shows up here, as 0. */
int close_to_disk(FILE *stream);

/* Deletes, in folder, the files a killed or cut-off earlier run left behind:
   files named as GetTempFileNameA names them with the prefix "wyx" ("wyx",
   one to four hexadecimal digits, ".tmp", in either case). Folders and
   other names are left alone, and so is a file that cannot be deleted; a
   folder that cannot be listed is a folder without leftovers. Shows
   nothing. */
void remove_stale_temps(const char *folder);

#endif
