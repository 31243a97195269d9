#ifndef WYX_BASE_SAFE_WRITE_H
#define WYX_BASE_SAFE_WRITE_H

#include <stdio.h>

#include "base/wide_path.h"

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
   closed in every case. Returns nonzero only when every step succeeded and
   no earlier flush left the stream's error mark: a full disk or a failing
   device shows up here, as 0. */
int close_to_disk(FILE *stream);

/* Brings the bytes already handed to the system for the open descriptor to
   the disk (_commit). Returns nonzero on success, 0 when the system refuses;
   shows nothing. Chosen at link time: base/disk_commit_win32.cpp commits at
   once; the patcher's, in ui/step_yield_win32.cpp, commits on a thread of
   its own during a step of the run and hands the dialog its messages
   meanwhile, so that the commit of a large file does not hold the window. */
int commit_to_disk(int descriptor);

/* A new file of at most this many bytes whose target does not exist is not
   committed to the disk before it takes the target's name (end_beside). */
enum { UNCOMMITTED_NEW_FILE_BYTES = 1 << 20 };

/* Which name a box of a write beside a target carries. */
enum BesideName { BESIDE_NO_NAME, BESIDE_TARGET, BESIDE_TEMP };

/* One box: a text, and the name that fills its one "%s" (none when the text
   has no argument). */
struct BesideBox {
    const char *text;
    BesideName name;
};

/* What a write beside a target shows when one of its parts fails; each
   caller tells its own user the failure in its own words. */
struct BesideBoxes {
    BesideBox folder;    /* the folder's name cannot be allocated */
    BesideBox temp_name; /* no temporary file can be made and opened */
    BesideBox write;     /* its bytes do not reach the disk */
    BesideBox replace;   /* it cannot take the target's place */
    /* Nonzero: a failed replacement whose target has gone meanwhile shows
       rename_text (the temporary file, then the target) and keeps the
       temporary file, which then holds the only copy. */
    int keep_if_target_gone;
    const char *rename_text;
    /* A replacement refused while another program holds the target open
       (path_in_use, base/wide_path.h) shows this in place of the replace
       box; a null text: the replace box all the same. */
    BesideBox held;
};

/* Paths are UTF-8 (base/wide_path.h): any temporary name fits. */
enum { BESIDE_PATH_SIZE = PATH_BYTES };

/* A new file being written beside its target, under a temporary name. */
struct BesideFile {
    char temp_path[BESIDE_PATH_SIZE];
    FILE *stream;
};

/* Starts a new file beside target_path: removes the leftovers of earlier
   runs from its folder (remove_stale_temps; between
   remember_searched_folders and forget_searched_folders only the first time
   a folder is written to), makes a temporary file there ("wyx", four
   hexadecimal digits, ".tmp") and opens it for writing, and for reading
   back what was written, into file, in one exclusive creation
   (create_new_path, base/wide_path.h): a name another file holds is passed
   over for the next. Returns 0 after one box of boxes, with no
   temporary file left. */
int begin_beside(const char *target_path, const BesideBoxes *boxes, BesideFile *file);

/* Ends the writing of file: with written nonzero (every byte went in),
   brings the file to the disk and returns 1; else, or when the disk refuses
   (boxes' write box), closes it, deletes it and returns 0. The stream is
   closed in every case; only the disk's refusal shows a box here.
   The commit keeps a good file from being replaced by one whose bytes a
   crash of the system could still lose: replace_by_beside renames only
   files already on the disk. Where no file stood (the target is known to be
   missing: its attributes give "not found") and the new one is small
   (UNCOMMITTED_NEW_FILE_BYTES), there is nothing to keep and the commit,
   some milliseconds of a step that writes a few hundred bytes, is left out:
   the bytes are flushed to the system, which keeps them through the end of
   the process, so a killed run still leaves the file whole or absent, and a
   system crash can at worst leave it empty, which the next run writes
   again (extraction targets are written whatever they hold). A target
   whose attributes cannot be read counts as present. */
int end_beside(BesideFile *file, int written, const char *target_path, const BesideBoxes *boxes);

/* end_beside in two parts, for a file whose content is read back before it
   takes the target's place: settle_open_beside brings it to the disk as
   end_beside does and returns 1 with file's stream still open (for the
   read-back through the same handle, which then reads what the system
   holds for the file: everything written was flushed to it); or, written
   zero or the disk refusing, 0 as end_beside, the stream closed and the
   file deleted. close_open_beside then closes the stream and returns 1; a
   close the system refuses shows boxes' write box (a full disk as such)
   and deletes the file, 0. */
int settle_open_beside(BesideFile *file, int written, const char *target_path, const BesideBoxes *boxes);
int close_open_beside(BesideFile *file, const char *target_path, const BesideBoxes *boxes);

/* Deletes the closed temporary file of file: its content is not wanted. */
void drop_beside(const BesideFile *file);

/* Puts the closed temporary file of file in target_path's place in one call,
   so that at every moment the target holds either its old or its new
   content. A read-only target is replaced too, by a file without the
   attribute. Returns 0 after one box (replace, held when another program
   holds the target, or rename_text as boxes say),
   the temporary file deleted unless it holds the only copy. */
int replace_by_beside(const BesideFile *file, const char *target_path, const BesideBoxes *boxes);

/* Deletes, in folder, the files a killed or cut-off earlier run left behind:
   files named as begin_beside and GetTempFileNameW name them with the
   prefix "wyx" ("wyx",
   one to four hexadecimal digits, ".tmp", in either case). Folders and
   other names are left alone, and so is a file that cannot be deleted; a
   folder that cannot be listed is a folder without leftovers. Shows
   nothing. */
void remove_stale_temps(const char *folder);

/* An update run searches each folder for leftovers once: the leftovers of
   earlier runs are gone after the first search, and the run's own temporary
   files are renamed or deleted before its next step. From
   remember_searched_folders on, begin_beside remembers the folders it has
   searched (forgetting any earlier ones) and searches no folder twice, until
   forget_searched_folders; outside that span every begin_beside searches.
   The table holds 4096 folders; any further folder is searched each time,
   as outside. Neither asks for memory or shows anything. */
void remember_searched_folders(void);
void forget_searched_folders(void);

/* Deletes the file path in one call: at every moment it is there whole or
   gone. A read-only file is deleted too. Returns 0 when it stays (nothing
   shown): also when the system reports it deleted and it is still there
   (a folder that refuses the deletion, under Wine; a file held open by
   another program that shares delete, which goes only when the last handle
   closes). */
int delete_file_once(const char *path);

/* Removes the folder path when it is empty; returns 0 when it stays (not
   empty, or held). Shows nothing. */
int remove_empty_folder(const char *path);

#endif
