#include "builder/pack_files.h"
#include "builder/pack_report.h"

#include <windows.h>

#include <io.h>
#include <string.h>

#include "base/heap.h"

int stderr_is_terminal(void)
{
    return _isatty(_fileno(stderr));
}

int replace_file(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

char *make_scratch_folder(void)
{
    char base[MAX_PATH];
    char *path = (char *)heap_alloc(MAX_PATH);
    DWORD length = GetTempPathA(MAX_PATH, base);
    /* Check: the temporary folder's name fits the buffer. */
    int made = path && length > 0 && length < MAX_PATH && GetTempFileNameA(base, "wyx", 0, path) != 0;
    /* The unique name becomes a folder: its empty file gives way to it. */
    made = made && DeleteFileA(path) && CreateDirectoryA(path, nullptr);
    if (!made) {
        heap_free(path);
        return nullptr;
    }
    return path;
}

int remove_folder(const char *path)
{
    return RemoveDirectoryA(path) != 0;
}
