#include "base/safe_write.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <string.h>

#include "base/heap.h"
#include "ui/messages.h"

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
    int ok = fflush(stream) == 0;
    if (ok && _commit(_fileno(stream)) != 0)
        ok = 0;
    if (fclose(stream) != 0)
        ok = 0;
    return ok;
}

/* Whether name is one GetTempFileNameA gives for the prefix "wyx". */
static int is_own_temp_name(const char *name)
{
    if (_strnicmp(name, "wyx", 3) != 0)
        return 0;
    size_t digits = strspn(name + 3, "0123456789abcdefABCDEF");
    return digits >= 1 && digits <= 4 && _stricmp(name + 3 + digits, ".tmp") == 0;
}

void remove_stale_temps(const char *folder)
{
    char pattern[MAX_PATH];
    /* Check: the folder, a separator and "wyx*.tmp" fit in MAX_PATH. */
    if (snprintf(pattern, sizeof pattern, "%s\\wyx*.tmp", folder) >= (int)sizeof pattern)
        return;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        /* The pattern also matches short names; the long name decides. */
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !is_own_temp_name(found.cFileName))
            continue;
        char path[MAX_PATH];
        if (snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName) < (int)sizeof path)
            DeleteFileA(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

/* Shows box, its name being the target's or the temporary file's. Returns 0. */
static int show_beside_box(const BesideBox &box, const char *target_path, const char *temp_path)
{
    if (box.name == BESIDE_NO_NAME)
        return show_error(box.text);
    return show_error_s(box.text, box.name == BESIDE_TARGET ? target_path : temp_path);
}

int begin_beside(const char *target_path, const BesideBoxes *boxes, BesideFile *file)
{
    static_assert(BESIDE_PATH_SIZE == MAX_PATH, "a temporary name holds MAX_PATH characters");
    file->stream = nullptr;
    file->temp_path[0] = '\0';
    char *folder = path_folder(target_path);
    if (!folder)
        return show_beside_box(boxes->folder, target_path, file->temp_path);
    remove_stale_temps(folder);
    UINT made = GetTempFileNameA(folder, "wyx", 0, file->temp_path);
    heap_free(folder);
    if (!made)
        return show_beside_box(boxes->temp_name, target_path, file->temp_path);
    file->stream = fopen(file->temp_path, "wb");
    if (!file->stream) {
        show_beside_box(boxes->create, target_path, file->temp_path);
        DeleteFileA(file->temp_path);
        return 0;
    }
    return 1;
}

int end_beside(BesideFile *file, int written, const char *target_path, const BesideBoxes *boxes)
{
    FILE *stream = file->stream;
    file->stream = nullptr;
    if (!written) {
        fclose(stream);
    } else if (!close_to_disk(stream)) {
        /* A full disk shows up here, when the last blocks are flushed. */
        show_beside_box(boxes->write, target_path, file->temp_path);
    } else {
        return 1;
    }
    DeleteFileA(file->temp_path);
    return 0;
}

void drop_beside(const BesideFile *file)
{
    DeleteFileA(file->temp_path);
}

static int move_over(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

/* After a replacement refused with access denied: when the target is
   read-only (as files copied from a disc often are, and Windows replaces no
   such file), clears the attribute and replaces it; the attribute comes
   back when that fails too. The new file is an ordinary one. */
static int replace_read_only(const char *temp_path, const char *target_path)
{
    DWORD attributes = GetFileAttributesA(target_path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesA(target_path, attributes & ~FILE_ATTRIBUTE_READONLY))
        return 0;
    if (move_over(temp_path, target_path))
        return 1;
    SetFileAttributesA(target_path, attributes);
    return 0;
}

int replace_by_beside(const BesideFile *file, const char *target_path, const BesideBoxes *boxes)
{
    if (move_over(file->temp_path, target_path))
        return 1;
    if (GetLastError() == ERROR_ACCESS_DENIED && replace_read_only(file->temp_path, target_path))
        return 1;
    if (boxes->keep_if_target_gone && GetFileAttributesA(target_path) == INVALID_FILE_ATTRIBUTES)
        return show_error_ss(boxes->rename_text, file->temp_path, target_path);
    show_beside_box(boxes->replace, target_path, file->temp_path);
    DeleteFileA(file->temp_path);
    return 0;
}

int delete_file_once(const char *path)
{
    if (DeleteFileA(path))
        return 1;
    /* Windows deletes no read-only file: the attribute goes first, and comes
       back when the file stays all the same. */
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY))
        return 0;
    if (DeleteFileA(path))
        return 1;
    SetFileAttributesA(path, attributes);
    return 0;
}

int remove_empty_folder(const char *path)
{
    return RemoveDirectoryA(path) != 0;
}
