#include "builder/pack_files.h"
#include "builder/pack_report.h"

#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>


#include "base/heap.h"
#include "builder/cp1250.h"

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

int native_name(const std::string &cp1250, std::string *native)
{
    return utf8_from_cp1250(cp1250, native);
}

/* Adds the files below folder, their names prefixed with prefix. */
int list_below(const std::string &folder, const std::string &prefix, std::vector<TreeFile> *files)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    int ok = 1;
    struct dirent *entry;
    while (ok && (entry = readdir(dir)) != nullptr) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            ok = 0;
            break;
        }
        TreeFile file;
        size_t where = 0;
        file.carried = cp1250_from_utf8(name, &file.name, &where);
        file.name = prefix + file.name;
        file.path = path;
        if (S_ISDIR(info.st_mode))
            ok = list_below(path, file.name + "\\", files);
        else if (S_ISREG(info.st_mode))
            files->push_back(file);
    }
    closedir(dir);
    return ok;
}


int is_folder(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}
