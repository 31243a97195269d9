/* The portable file work of wyxpack (builder/pack_files.h). */
#include "builder/pack_files.h"

#include <string.h>

#include <algorithm>

#include "messages/heap.h"

// Measures, reads and compares open streams, builds path strings on the heap, and gathers a
// folder's entries in name order. The stream functions seek the streams they are given, so a
// caller cannot count on the earlier position afterwards. Path building and listing hand their
// platform-dependent half to native_name and list_below and do the rest here.
int stream_size(FILE *stream, uint32_t *size, int *too_large)
{
    *too_large = 0;
    if (fseek(stream, 0, SEEK_END) != 0)
        return 0;
    /* At the end of a file that could be sought, a position that cannot be
       told is one too large for a long (a 32-bit long on Windows). */
    long end = ftell(stream);
    if (end < 0) {
        *too_large = 1;
        return 0;
    }
    /* Check: positions of the format are signed 32-bit. */
    if ((unsigned long)end > PACK_FILE_LIMIT) {
        *too_large = 1;
        return 0;
    }
    if (fseek(stream, 0, SEEK_SET) != 0)
        return 0;
    *size = (uint32_t)end;
    return 1;
}

char *part_name(const char *path, const char *suffix)
{
    size_t length = strlen(path), extra = strlen(suffix);
    char *name = (char *)heap_alloc(length + extra + 1);
    if (!name)
        return nullptr;
    memcpy(name, path, length);
    // The extra byte is the suffix's terminating zero: "a.bin" with ".part" fills 5 + 5 + 1 bytes.
    memcpy(name + length, suffix, extra + 1);
    return name;
}

int read_at(FILE *stream, uint32_t offset, void *buffer, uint32_t length)
{
    if (fseek(stream, (long)offset, SEEK_SET) != 0)
        return 0;
    return fread(buffer, 1, length, stream) == length;
}

char *join_name(const char *folder, const char *name)
{
    std::string native;
    if (!native_name(name, &native))
        return nullptr;
    size_t folder_length = strlen(folder);
    size_t name_length = native.size();
    char *path = (char *)heap_alloc(folder_length + 1 + name_length + 1);
    if (!path)
        return nullptr;
    memcpy(path, folder, folder_length);
    path[folder_length] = '/';
    // In UTF-8 no byte of a multi-byte character equals '\', so replacing after the conversion
    // touches separators only.
    for (size_t i = 0; i < name_length; i++)
        path[folder_length + 1 + i] = native[i] == '\\' ? '/' : native[i];
    path[folder_length + 1 + name_length] = '\0';
    return path;
}

int streams_equal(FILE *first, FILE *second, int *failed_second)
{
    // Static keeps 128 KiB off the stack, but calls share the buffers, so two threads must not
    // compare at once.
    static unsigned char a[65536], b[65536];
    *failed_second = 0;
    if (fseek(first, 0, SEEK_SET) != 0)
        return -1;
    if (fseek(second, 0, SEEK_SET) != 0) {
        *failed_second = 1;
        return -1;
    }
    for (;;) {
        size_t got_a = fread(a, 1, sizeof a, first);
        if (got_a < sizeof a && ferror(first))
            return -1;
        size_t got_b = fread(b, 1, sizeof b, second);
        if (got_b < sizeof b && ferror(second)) {
            *failed_second = 1;
            return -1;
        }
        if (got_a != got_b || memcmp(a, b, got_a) != 0)
            return 0;
        // Equal short blocks mean both files ended together; two equal files of exactly 65536
        // bytes take a second round that reads 0 from each.
        if (got_a < sizeof a)
            return 1;
    }
}

int list_tree(const char *folder, std::vector<TreeFile> *entries, std::string *unreadable)
{
    entries->clear();
    int ok = list_below(folder, "", entries, unreadable);
    // Plain byte order: "a.txt" sorts between folder "a" and its entry "a\b", so a folder's
    // entries need not follow it directly.
    std::sort(entries->begin(), entries->end(),
              [](const TreeFile &a, const TreeFile &b) { return a.name < b.name; });
    return ok;
}
