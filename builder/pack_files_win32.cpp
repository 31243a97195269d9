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
    int made = 0;
    if (path && length > 0 && length < MAX_PATH) {
        /* A nonzero number only forms the name (from its low 16 bits); the
           folder itself is what claims it, so another process cannot take
           the name in between. */
        UINT unique = (UINT)(GetTickCount() + GetCurrentProcessId() * 7919u);
        for (int attempt = 0; attempt < 1000 && !made; attempt++) {
            UINT number = (unique + (UINT)attempt) & 0xFFFFu;
            if (!GetTempFileNameA(base, "wyx", number ? number : 1, path))
                break;
            made = CreateDirectoryA(path, nullptr) != 0;
            if (!made && GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
    }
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

int native_name(const std::string &cp1250, std::string *native)
{
    *native = cp1250;
    return 1;
}

/* Adds the files below folder, their names prefixed with prefix. The names
   come in the ANSI code page, which the builder runs under (1250). */
int list_below(const std::string &folder, const std::string &prefix, std::vector<TreeFile> *files)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    int ok = 1;
    do {
        std::string name = found.cFileName;
        if (name == "." || name == "..")
            continue;
        TreeFile file = {prefix + name, folder + "\\" + name, strchr(name.c_str(), '?') == nullptr};
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = list_below(file.path, file.name + "\\", files);
        else
            files->push_back(file);
    } while (ok && FindNextFileA(search, &found));
    FindClose(search);
    return ok;
}


int is_folder(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
