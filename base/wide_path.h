#ifndef WYX_BASE_WIDE_PATH_H
#define WYX_BASE_WIDE_PATH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Paths inside the patcher are UTF-8 texts (char): the install folder as
   the registry holds it (read wide, so nothing of it is lost whatever the
   player's ANSI code page), the target paths built from it and the
   catalogue's code page 1250 file names, temporary names, the patcher's own
   path. They are handed to the system here, and only here: each call below
   converts its path to UTF-16 and makes the wide call, so no path passes
   through the ANSI code page. The functions show nothing.

   A path that does not fit in WIDE_PATH_UNITS units (MAX_PATH, terminator
   included) or is not well-formed UTF-8 fails its call as the system fails
   a path that is too long: ERROR_FILENAME_EXCED_RANGE (GetLastError) and
   errno ENAMETOOLONG. */

enum {
    WIDE_PATH_UNITS = 260,
    /* The UTF-8 of any path of WIDE_PATH_UNITS units: three bytes at most
       per unit (a pair of surrogates, two units, takes four). */
    PATH_BYTES = 3 * WIDE_PATH_UNITS
};

/* The UTF-16 of path into wide (WIDE_PATH_UNITS units). Returns 0 as
   described above. */
int wide_path(const char *path, wchar_t *wide);

/* The UTF-8 of the UTF-16 text wide into path (size bytes). Returns 0 when
   it does not fit or wide is no well-formed UTF-16. */
int utf8_path(const wchar_t *wide, char *path, size_t size);

/* The UTF-16 of the code page 1250 text (a catalogue text, a registry
   step's names and data) into wide, which holds units units, by
   MultiByteToWideChar(1250, ...). Returns 0 when it does not fit. */
int wide_of_cp1250(const char *text, wchar_t *wide, size_t units);

/* _wfopen; mode as fopen's ("rb", "wb"). */
FILE *open_path(const char *path, const char *mode);

/* 1 when the last open_path that failed on this thread did so because
   another program holds the file (a sharing or lock violation), else 0.
   Asked right after that failure, before any other call. */
int open_failed_held();

/* 1 when the last write, flush, close or file creation that failed on this
   thread did so because the disk is full (errno ENOSPC, which the run-time
   library also sets for a write the disk took only part of; under Windows
   also ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL from a system call), else
   0. Asked right after that failure, before any other call. */
int write_failed_full();

/* Forgets the failures met so far on this thread (errno 0, and under
   Windows the last error), so that write_failed_full tells only of those
   after it. */
void clear_write_failure();

/* 1 when another program holds the file path so that it can be neither
   replaced nor deleted: the file opened (CreateFileW, OPEN_EXISTING) with
   the access its replacement or deletion needs, DELETE and, unless it is
   read-only (its replacement clears that first), write data, which a
   running program's image refuses; sharing nothing, so that any other
   program's open handle refuses it too, as the replacement is refused then.
   The open fails with a sharing or lock violation: held. The handle, when
   had, is closed at once; nothing is written. 0 when the file is not held,
   not there, a folder, or the path fails. */
int path_in_use(const char *path);

/* The size of the file open as stream, all 64 bits of it, into *size,
   without reading any of it; nonzero on success. */
int stream_size(FILE *stream, uint64_t *size);

/* DeleteFileW; nonzero on success. */
int delete_path(const char *path);

/* MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
   nonzero on success. */
int move_path_over(const char *from, const char *to);

/* GetFileAttributesW; INVALID_FILE_ATTRIBUTES (0xFFFFFFFF) on failure. */
unsigned long path_attributes(const char *path);

/* SetFileAttributesW; nonzero on success. */
int set_path_attributes(const char *path, unsigned long attributes);

/* _wopen(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY) and _fdopen(...,
   "w+b"): makes the file path, which must not exist, in one call and opens
   it for writing and reading back. Null on failure, with errno EEXIST when
   the name is taken; a file made whose stream cannot be had is deleted. */
FILE *create_new_path(const char *path);

/* _wchdir, _wmkdir: nonzero on success. */
int enter_folder(const char *path);
int make_folder(const char *path);

/* _wgetcwd into path (PATH_BYTES bytes); nonzero on success. */
int current_folder(char *path);

#endif
