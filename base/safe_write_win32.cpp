#include "base/safe_write.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>
#include <string.h>

#include "base/heap.h"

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
