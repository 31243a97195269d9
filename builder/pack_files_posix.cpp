#include "builder/pack_files.h"
#include "builder/pack_report.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/heap.h"

int stderr_is_terminal(void)
{
    return isatty(STDERR_FILENO);
}

int replace_file(const char *from, const char *to)
{
    return rename(from, to) == 0;
}

char *make_scratch_folder(void)
{
    const char *base = getenv("TMPDIR");
    if (!base || !*base)
        base = "/tmp";
    const char pattern[] = "/wyxpack-XXXXXX";
    size_t base_length = strlen(base);
    char *path = (char *)heap_alloc(base_length + sizeof pattern);
    if (!path)
        return nullptr;
    memcpy(path, base, base_length);
    memcpy(path + base_length, pattern, sizeof pattern);
    if (!mkdtemp(path)) {
        heap_free(path);
        return nullptr;
    }
    return path;
}

int remove_folder(const char *path)
{
    return rmdir(path) == 0;
}
