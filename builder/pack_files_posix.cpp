/* The file work of wyxpack that differs on Linux (builder/pack_files.h). */
#include "builder/pack_files.h"
#include "builder/pack_report.h"

#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


#include "builder/cp1250.h"
#include "messages/heap.h"

// Carries out the platform-dependent file work with POSIX calls: renaming, listing, resolving,
// identifying and mapping files. Listing recurses through the folders and appends to one shared
// vector, turning UTF-8 names into code page 1250, while native_name converts the other way.
// Listing looks at links themselves; the questions asked about a single path follow them.
int stderr_is_terminal(void)
{
    return isatty(STDERR_FILENO);
}

int replace_file(const char *from, const char *to)
{
    // rename works only within one file system, so from has to lie on the same one as to, as a
    // file beside it does.
    return rename(from, to) == 0;
}

int touch_file(const char *path)
{
    return utimensat(AT_FDCWD, path, nullptr, 0) == 0;
}

char *make_scratch_folder(void)
{
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the pattern's leading '/' would put the folder in
    // the root.
    if (!base || !*base)
        base = "/tmp";
    const char pattern[] = "/wyxpack-XXXXXX";
    size_t base_length = strlen(base);
    char *path = (char *)heap_alloc(base_length + sizeof pattern);
    if (!path)
        return nullptr;
    memcpy(path, base, base_length);
    memcpy(path + base_length, pattern, sizeof pattern);
    // mkdtemp overwrites the six X in place, which is why the pattern is first copied into
    // writable memory.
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

int native_name(const std::string &cp1250, std::string *native)
{
    return utf8_from_cp1250(cp1250, native);
}

/* Adds the entries below folder, their names prefixed with prefix. */
int list_below(const std::string &folder, const std::string &prefix, std::vector<TreeFile> *entries,
               std::string *unreadable)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        *unreadable = folder;
        return 0;
    }
    int ok = 1;
    struct dirent *entry;
    while (ok && (entry = readdir(dir)) != nullptr) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        struct stat info;
        // lstat, because stat would report a link to a folder as a folder, and a link to a parent
        // would make the recursion circle.
        if (lstat(path.c_str(), &info) != 0) {
            *unreadable = folder;
            ok = 0;
            break;
        }
        TreeFile file;
        size_t where = 0;
        file.carried = cp1250_from_utf8(name, &file.part, &where);
        file.name = prefix + file.part;
        // The path keeps the name's original bytes, so an entry whose name code page 1250 cannot
        // carry still opens.
        file.path = path;
        file.kind = S_ISREG(info.st_mode) ? TREE_FILE : S_ISDIR(info.st_mode) ? TREE_FOLDER
                    : S_ISLNK(info.st_mode) ? TREE_LINK : TREE_SPECIAL;
        file.empty = 0;
        // An index, since the recursion's push_back may move the elements. With at 4, a size still
        // 5 after the recursion means the folder added nothing and is empty.
        size_t at = entries->size();
        entries->push_back(file);
        if (file.kind == TREE_FOLDER) {
            ok = list_below(path, file.name + "\\", entries, unreadable);
            (*entries)[at].empty = entries->size() == at + 1;
        }
    }
    closedir(dir);
    return ok;
}


int real_path(const char *path, std::string *real)
{
    char *resolved = realpath(path, nullptr);
    if (resolved)
        *real = resolved;
    // realpath allocated this with malloc, so free releases it, not heap_free.
    free(resolved);
    return resolved != nullptr;
}

int is_folder(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int same_file(const char *a, const char *b)
{
    struct stat x, y;
    // Inode numbers are unique only within one device, so both must agree.
    return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int stream_is_regular(FILE *stream)
{
    struct stat info;
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

int path_exists(const char *path)
{
    struct stat info;
    // stat follows links, so a link whose target is gone counts as not existing.
    return stat(path, &info) == 0;
}

int stream_map(FILE *stream, uint32_t size, const unsigned char **data, void **handle)
{
    int fd = fileno(stream);
    struct stat st;
    /* Check: the file still holds the bytes to be mapped. */
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < (off_t)size)
        return 0;
    void *view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (view == MAP_FAILED)
        return 0;
    *data = (const unsigned char *)view;
    *handle = view;
    return 1;
}

void stream_unmap(const unsigned char *data, uint32_t size, void *handle)
{
    (void)data;
    // The handle is the mapped address itself, kept without const as munmap wants it; size must be
    // the one mapped.
    munmap(handle, size);
}

int utf8_path(const char *native, std::string *utf8)
{
    *utf8 = native;
    return 1;
}
