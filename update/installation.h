#ifndef WYX_UPDATE_INSTALLATION_H
#define WYX_UPDATE_INSTALLATION_H

#include <stddef.h>
#include <stdint.h>

#include "update/manifest.h"

/* The installation state: what start-up learns about the game's
   installation, read by the dialog and the update run. Process-wide, touched
   only by the main thread. The target paths (TargetPathTable) are
   target_paths, declared in manifest.h beside the file-name table. */

/* The manifest of this patcher (SHIPPED_MANIFEST) once the installation has
   been found; null at process start and while the game counts as not
   installed, and then no update run can start. */
extern const PatchManifest *installed_manifest;

/* The text of the dialog's status line when it opens: the empty text at
   process start, the not-installed status once locate_installation has
   begun, the found status (naming the install folder) once the folder has
   been read. Never null. */
extern const char *status_text;

/* The one heap block holding the install folder, at its start, and the
   target path texts; null while none is held. */
extern char *path_block;

/* Finds the game's install folder: the release's REG_SZ value INSTALL_VALUE
   of the key INSTALL_KEY under HKEY_LOCAL_MACHINE (update/release.h; for the
   shipped release "INSTALL_PATH" of "Software\Quorlane\Vantrell"), read in the
   registry view a 32-bit program gets by default (on 64-bit Windows the
   32-bit view, where the game's 32-bit installer wrote). Lays out the path
   block (see path_block_size), points target_paths[i] at "folder\name i" for
   every entry of FILE_NAMES, makes the folder the current directory and sets
   installed_manifest, in that order.
   Returns 1 to go on: installed when installed_manifest is set, not
   installed (status_text the not-installed status, nothing held, no box)
   when the key or value is missing, the value is not REG_SZ, is empty (size
   0) or does not hold its terminator within its size.
   Returns 0 after one error box, with nothing held, installed_manifest null
   and status_text the not-installed status:
     out-of-memory text      the path block or status buffer cannot be had,
                             also when their size would not fit in a size_t
     registry-read text      the second read fails (the value grew or
                             changed its type in between)
     folder-not-found text   the folder, as read, cannot be made the current
                             directory, or is not absolute ("X:\..." or
                             "\\server\..."): a relative folder would
                             depend on where the patcher was started
   Whatever held before is released first. No key stays open. */
int locate_installation();

/* Frees the path block and the status buffer and sets the state back to
   that of process start: installed_manifest null, status_text empty, every
   target path null. Start-up calls it after the message loop. */
void release_installation();

/* The size of the path block for an "INSTALL_PATH" value of value_size
   bytes (its characters and terminator): an install-folder slot of
   value_size bytes, then one slot per file name of value_size + its length
   + 1 bytes, i.e. (FILE_NAME_COUNT + 1) * value_size + the names and their
   terminators. Returns 1 with *size set, or 0 when the size does not fit in
   a size_t. */
int path_block_size(uint32_t value_size, size_t *size);

#endif
