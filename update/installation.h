#ifndef WYX_UPDATE_INSTALLATION_H
#define WYX_UPDATE_INSTALLATION_H

#include <stddef.h>
#include <stdint.h>

#include "update/manifest.h"

/* The installation state: what start-up learns about the game's
   installation, read by the dialog and the update run. Process-wide, touched
   only by the main thread. The target paths (TargetPathTable) are
   g_target_paths, declared in manifest.h beside the file-name table. */

/* The manifest of this patcher (SHIPPED_MANIFEST) once the installation has
   been found; null at process start and while the game counts as not
   installed, and then no update run can start. */
extern const PatchManifest *g_installed_manifest;

/* The text of the dialog's status line when it opens, UTF-16 as the dialog
   shows it (messages/compose_text.h): the empty text at process start,
   the not-installed status once locate_installation has begun, the found
   status (naming the install folder) once the folder has been read. Never
   null. */
extern const char16_t *g_status_text;

/* The one heap block holding the install folder, at its start, and the
   target path texts; null while none is held.
   Paths are UTF-8 (base/wide_path.h): the folder as the registry holds it,
   read with the wide call and converted without loss, so a folder with
   characters outside the ANSI code page (or outside code page 1250) is the
   folder used; the file names, code page 1250 in the manifest, are
   converted to UTF-8 when the target paths are laid out. */
extern char *g_path_block;

/* Finds the game's install folder: the release's REG_SZ value INSTALL_VALUE
   of the key INSTALL_KEY under HKEY_LOCAL_MACHINE (update/release.h; for the
   shipped release "INSTALL_PATH" of "Software\Quorlane\Vantrell"), read in the
   registry view a 32-bit program gets by default (on 64-bit Windows the
   32-bit view, where the game's 32-bit installer wrote), with the wide
   registry calls (the key and value names converted from code page 1250;
   a name of 512 units or more is a missing key). Lays out the path
   block (see path_block_size), points g_target_paths[i] at "folder\name i"
   for every entry of FILE_NAMES, makes the folder the current directory and
   sets g_installed_manifest, in that order.
   Returns 1 to go on: installed when g_installed_manifest is set, not
   installed (g_status_text the not-installed status, nothing held, no box)
   when the key or value is missing, the value is not REG_SZ, is empty (less
   than one unit), does not hold its terminator within its size or holds a
   lone surrogate.
   Returns 0 after one error box, with nothing held, g_installed_manifest null
   and g_status_text the not-installed status:
     out-of-memory text      the path block or status buffer cannot be had,
                             also when their size would not fit in a size_t
     registry-read text      the second read fails (the value grew or
                             changed its type in between)
     folder-not-found text   the folder, as read, cannot be made the current
                             directory (also when it is MAX_PATH units or
                             longer), or is not absolute ("X:\..." or
                             "\\server\..."): a relative folder would
                             depend on where the patcher was started
   Whatever held before is released first. No key stays open. */
int locate_installation();

/* Frees the path block and the status buffer and sets the state back to
   that of process start: g_installed_manifest null, g_status_text empty,
   every target path null. Start-up calls it after the message loop. */
void release_installation();

/* The size of the install folder's slot in the path block for an
   "INSTALL_PATH" value of value_size bytes (UTF-16 units and terminator):
   three bytes of UTF-8 per unit. Returns 1 with *size set, or 0 when it
   does not fit in 32 bits. */
int folder_slot_size(uint32_t value_size, uint32_t *size);

/* The size of the path block for an install folder slot of slot_size
   bytes: the slot, then one slot per file name of slot_size + three times
   its length + 1 bytes (a code page 1250 character takes up to three bytes
   of UTF-8), i.e. (FILE_NAME_COUNT + 1) * slot_size + the names' room and
   their terminators. Returns 1 with *size set, or 0 when the size does not
   fit in a size_t. */
int path_block_size(uint32_t slot_size, size_t *size);

#endif
