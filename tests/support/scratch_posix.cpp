/*
 * Makes, sizes and lists scratch files and folders through POSIX calls; a failure comes back as an
 * empty text, an empty list or false.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>

#include "tests/support/scratch.h"

std::string scratch_folder()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wyxtest-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp overwrites the X's in place and creates the folder, hence the writable copy ending
    // in a zero byte.
    if (!mkdtemp(name.data()))
        return std::string();
    return name.data();
}

bool write_sized_file(const std::string &path, unsigned long long size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool made = ftruncate(fd, (off_t)size) == 0;
    // close comes first so that the descriptor is released even when ftruncate failed.
    return close(fd) == 0 && made;
}

std::string join_path(const std::string &folder, const std::string &name)
{
    return folder + "/" + name;
}

std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    // readdir promises no order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

bool is_folder(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string cwd()
{
    char b[PATH_MAX];
    return getcwd(b, sizeof b) ? b : "";
}
