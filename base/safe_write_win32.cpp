/* Safe replacement of files under Windows (base/safe_write.h): the write
   beside the target, its commit to the disk, the replacement and the
   clean-up of leftovers. */
#include "base/safe_write.h"

#include <windows.h>

#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "base/disk_full.h"
#include "base/wide_path.h"
#include "messages/catalogue.h"
#include "messages/error_box.h"
#include "messages/heap.h"

char *path_folder(const char *path)
{
    const char *slash = strrchr(path, '/');
    const char *backslash = strrchr(slash ? slash : path, '\\');
    const char *separator = backslash ? backslash : slash;
    size_t length = separator ? (size_t)(separator - path) : 0;
    const char *folder = length ? path : ".";
    if (!length)
        length = 1;
    char *copy = static_cast<char *>(heap_alloc(length + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, folder, length);
    copy[length] = '\0';
    return copy;
}

int close_to_disk(FILE *stream)
{
    /* Check: an earlier flush that failed left the stream's error mark. */
    int ok = fflush(stream) == 0 && !ferror(stream);
    if (ok && !commit_to_disk(_fileno(stream)))
        ok = 0;
    if (fclose(stream) != 0)
        ok = 0;
    return ok;
}

/* Whether the flushed stream is a small new file beside a target that does
   not exist (end_beside). A length that cannot be had counts as large. */
static int small_file_for_no_target(FILE *stream, const char *target_path)
{
    /* Check: only the system's "not found" says the target is missing. */
    SetLastError(ERROR_SUCCESS);
    if (path_attributes(target_path) != INVALID_FILE_ATTRIBUTES)
        return 0;
    DWORD why = GetLastError();
    if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)
        return 0;
    long length = _filelength(_fileno(stream));
    return length >= 0 && length <= UNCOMMITTED_NEW_FILE_BYTES;
}

/* Brings what stream holds to the disk, as close_to_disk does, for a file
   written beside target_path, and leaves it open: the commit is left out
   for a small file where no target stands (end_beside). A failure leaves
   its cause (errno, the last error) for the box to tell. */
static int settle_beside(FILE *stream, const char *target_path)
{
    /* Check: as in close_to_disk, an earlier failed flush counts. */
    int ok = fflush(stream) == 0 && !ferror(stream);
    return ok && (small_file_for_no_target(stream, target_path) || commit_to_disk(_fileno(stream)));
}

/* Closes stream after settle_beside gave settled: a close that fails after
   the flush or the commit did leaves the first failure's cause for the box
   to tell. */
static int close_settled(FILE *stream, int settled)
{
    int cause = errno;
    DWORD error = GetLastError();
    int closed = fclose(stream) == 0;
    if (!settled) {
        errno = cause;
        SetLastError(error);
    }
    return settled && closed;
}

/* Whether name is one begin_beside or GetTempFileNameW gives for the
   prefix "wyx". */
static int is_own_temp_name(const wchar_t *name)
{
    if (_wcsnicmp(name, L"wyx", 3) != 0)
        return 0;
    size_t digits = wcsspn(name + 3, L"0123456789abcdefABCDEF");
    return digits >= 1 && digits <= 4 && _wcsicmp(name + 3 + digits, L".tmp") == 0;
}

/* "folder\name" into path (WIDE_PATH_UNITS units); 0 when it does not fit. */
static int join_wide(const wchar_t *folder, const wchar_t *name, wchar_t *path)
{
    size_t folder_length = wcslen(folder), name_length = wcslen(name);
    if (folder_length + 1 + name_length >= WIDE_PATH_UNITS)
        return 0;
    memcpy(path, folder, folder_length * sizeof(wchar_t));
    path[folder_length] = L'\\';
    memcpy(path + folder_length + 1, name, (name_length + 1) * sizeof(wchar_t));
    return 1;
}

void remove_stale_temps(const char *folder)
{
    wchar_t wide[WIDE_PATH_UNITS];
    wchar_t pattern[WIDE_PATH_UNITS];
    /* Check: the folder, a separator and "wyx*.tmp" fit in MAX_PATH. */
    if (!wide_path(folder, wide) || !join_wide(wide, L"wyx*.tmp", pattern))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        /* The pattern also matches short names; the long name decides. */
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !is_own_temp_name(found.cFileName))
            continue;
        wchar_t path[WIDE_PATH_UNITS];
        if (join_wide(wide, found.cFileName, path))
            DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

/* The folders searched for leftovers since remember_searched_folders, the
   newest last: the heap strings path_folder gave, kept in a table of fixed
   size (no memory is asked for). A run with more folders searches those
   beyond the table each time, as outside a run. */
namespace {
enum { SEARCHED_MAX = 4096 };
} // namespace
static char *g_searched_folders[SEARCHED_MAX];
static size_t g_searched_count = 0;
static int g_remembering = 0;

void remember_searched_folders(void)
{
    forget_searched_folders();
    g_remembering = 1;
}

void forget_searched_folders(void)
{
    for (size_t i = 0; i < g_searched_count; i++)
        heap_free(g_searched_folders[i]);
    g_searched_count = 0;
    g_remembering = 0;
}

/* Whether folder was searched already (newest first: a run writes one
   folder's files one after another). */
static int folder_searched(const char *folder)
{
    for (size_t i = g_searched_count; i > 0; i--)
        if (_stricmp(g_searched_folders[i - 1], folder) == 0)
            return 1;
    return 0;
}

/* Keeps folder, a heap string, in the table and returns 1; 0 when nothing
   is remembered or the table is full (the folder then stays the caller's). */
static int keep_searched(char *folder)
{
    if (!g_remembering || g_searched_count == SEARCHED_MAX)
        return 0;
    g_searched_folders[g_searched_count++] = folder;
    return 1;
}

/* The number of the next temporary name tried (its low 16 bits, the name's
   four hexadecimal digits), first taken from the clock and the process so
   that two runs seldom try the same names. */
static unsigned g_next_temp_number = 0;
static int g_temp_number_taken = 0;

/* Makes a new file of the run's own name ("wyx", four hexadecimal digits,
   ".tmp", as remove_stale_temps finds them) in folder and opens it for
   writing and reading back, in one exclusive creation each time: a name
   already taken tries the next, all 65,536 at most. Puts the name into
   temp_path (BESIDE_PATH_SIZE bytes). Returns the stream; null when the
   file cannot be made (errno and the last error tell why). */
static FILE *create_temp_file(const char *folder, char *temp_path)
{
    if (!g_temp_number_taken) {
        g_next_temp_number = GetTickCount() ^ (GetCurrentProcessId() * 40503u);
        g_temp_number_taken = 1;
    }
    size_t length = strlen(folder);
    /* Check: the folder, a separator, "wyx", four digits, ".tmp" and the
       terminator fit. */
    if (length + 13 > BESIDE_PATH_SIZE) {
        errno = ENAMETOOLONG;
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    static const char DIGITS[] = "0123456789ABCDEF";
    memcpy(temp_path, folder, length);
    memcpy(temp_path + length, "\\wyx0000.tmp", 13);
    FILE *stream = nullptr;
    int taken = 1;
    for (unsigned tries = 0; !stream && taken && tries < 0x10000u; tries++) {
        unsigned number = g_next_temp_number++ & 0xFFFFu;
        for (int k = 0; k < 4; k++)
            temp_path[length + 4 + k] = DIGITS[(number >> (12 - 4 * k)) & 0xF];
        stream = create_new_path(temp_path);
        taken = !stream && errno == EEXIST;
    }
    return stream;
}

/* Shows box, its name being the target's or the temporary file's. Returns 0. */
static int show_beside_box(const BesideBox &box, const char *target_path, const char *temp_path)
{
    if (box.name == BESIDE_NO_NAME)
        return show_error(box.text);
    return show_error_s(box.text, box.name == BESIDE_TARGET ? target_path : temp_path);
}

/* show_beside_box for a part that writes (the temporary file's making,
   its opening, its bytes' way to the disk): a full disk during a sealed
   step's write is told as such, naming the target (base/disk_full.h). */
static int show_writing_box(const BesideBox &box, const char *target_path, const char *temp_path)
{
    if (full_disk_told())
        return show_error_s(MSG_DISK_FULL, g_full_disk_target);
    return show_beside_box(box, target_path, temp_path);
}

int begin_beside(const char *target_path, const BesideBoxes *boxes, BesideFile *file)
{
    static_assert((int)BESIDE_PATH_SIZE == (int)PATH_BYTES, "a temporary name holds any wide path as UTF-8");
    file->stream = nullptr;
    file->temp_path[0] = '\0';
    char *folder = path_folder(target_path);
    if (!folder)
        return show_beside_box(boxes->folder, target_path, file->temp_path);
    int kept = 0;
    if (!g_remembering || !folder_searched(folder)) {
        remove_stale_temps(folder);
        kept = keep_searched(folder);
    }
    /* Open for reading too: the read-back of what was written takes the
       same handle (settle_open_beside). */
    file->stream = create_temp_file(folder, file->temp_path);
    if (!kept)
        heap_free(folder);
    if (!file->stream) {
        file->temp_path[0] = '\0';
        return show_writing_box(boxes->temp_name, target_path, file->temp_path);
    }
    return 1;
}

int end_beside(BesideFile *file, int written, const char *target_path, const BesideBoxes *boxes)
{
    return settle_open_beside(file, written, target_path, boxes) && close_open_beside(file, target_path, boxes);
}

int settle_open_beside(BesideFile *file, int written, const char *target_path, const BesideBoxes *boxes)
{
    FILE *stream = file->stream;
    if (written && settle_beside(stream, target_path))
        return 1;
    file->stream = nullptr;
    if (!written) {
        fclose(stream);
    } else {
        close_settled(stream, 0);
        /* A full disk shows up here, when the last blocks are flushed. */
        show_writing_box(boxes->write, target_path, file->temp_path);
    }
    delete_path(file->temp_path);
    return 0;
}

int close_open_beside(BesideFile *file, const char *target_path, const BesideBoxes *boxes)
{
    FILE *stream = file->stream;
    file->stream = nullptr;
    if (close_settled(stream, 1))
        return 1;
    show_writing_box(boxes->write, target_path, file->temp_path);
    delete_path(file->temp_path);
    return 0;
}

void drop_beside(const BesideFile *file)
{
    delete_path(file->temp_path);
}

/* After a replacement refused with access denied: when the target is
   read-only (as files copied from a disc often are, and Windows replaces no
   such file), clears the attribute and replaces it; the attribute comes
   back when that fails too. The new file is an ordinary one. */
static int replace_read_only(const char *temp_path, const char *target_path)
{
    unsigned long attributes = path_attributes(target_path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !set_path_attributes(target_path, attributes & ~FILE_ATTRIBUTE_READONLY))
        return 0;
    if (move_path_over(temp_path, target_path))
        return 1;
    set_path_attributes(target_path, attributes);
    return 0;
}

int replace_by_beside(const BesideFile *file, const char *target_path, const BesideBoxes *boxes)
{
    if (move_path_over(file->temp_path, target_path))
        return 1;
    if (GetLastError() == ERROR_ACCESS_DENIED && replace_read_only(file->temp_path, target_path))
        return 1;
    if (boxes->keep_if_target_gone && path_attributes(target_path) == INVALID_FILE_ATTRIBUTES)
        return show_error_ss(boxes->rename_text, file->temp_path, target_path);
    /* Check: a target another program holds says so (it may have been
       opened after the check before the first write). */
    if (boxes->held.text && path_in_use(target_path))
        show_beside_box(boxes->held, target_path, file->temp_path);
    else
        show_beside_box(boxes->replace, target_path, file->temp_path);
    delete_path(file->temp_path);
    return 0;
}

/* DeleteFileW of path, counted as done only when path then leads to
   nothing (its attributes give "not found"): the call's success alone does
   not say the file went. Under Wine a folder that refuses the unlink still
   gets success, the file staying; a file another program holds open with
   delete sharing is only marked for deletion and stays until its last
   handle closes (under Wine with its attributes readable; on Windows, where
   the deletion does not free the name at once, with "access denied" for
   them, which has other causes too), so it cannot be told from a file that
   stays for good and counts as one. */
static int delete_until_gone(const char *path)
{
    if (!delete_path(path))
        return 0;
    if (path_attributes(path) != INVALID_FILE_ATTRIBUTES)
        return 0;
    DWORD why = GetLastError();
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND;
}

int delete_file_once(const char *path)
{
    if (delete_until_gone(path))
        return 1;
    /* Windows deletes no read-only file: the attribute goes first, and comes
       back when the file stays all the same. */
    unsigned long attributes = path_attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !set_path_attributes(path, attributes & ~FILE_ATTRIBUTE_READONLY))
        return 0;
    if (delete_until_gone(path))
        return 1;
    set_path_attributes(path, attributes);
    return 0;
}

int remove_empty_folder(const char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    return wide_path(path, wide) && RemoveDirectoryW(wide) != 0;
}
