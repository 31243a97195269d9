#include "base/safe_write.h"

#include <io.h>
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
