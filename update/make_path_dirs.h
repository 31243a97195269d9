#ifndef WYX_UPDATE_MAKE_PATH_DIRS_H
#define WYX_UPDATE_MAKE_PATH_DIRS_H

/* The folders on a target's path: made where they are missing, before a
   step writes a file there, and remembered during a run so that each is
   probed once. */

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
