/*
 * Makes, sizes and lists scratch files and folders through the ANSI Win32 calls, joining paths
 * with backslashes.
 */
#include <windows.h>

#include <direct.h>

#include <algorithm>

#include "tests/support/scratch.h"

std::string scratch_folder()
{
    /* Process ids come back soon under Wine: a name counts as fresh only when
       this call created the folder. */
    static unsigned counter = 0;
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH];
    do {
        // GetTempPathA ends its path with a backslash, so none is added here. The counter grows on
        // each try, so a name that is taken gives way to another even within one tick.
        snprintf(name, sizeof name, "%swyxtest-%lu-%lu-%u", base, (unsigned long)GetCurrentProcessId(),
                 (unsigned long)GetTickCount(), ++counter);
    } while (!CreateDirectoryA(name, nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    return name;
}

bool write_sized_file(const std::string &path, unsigned long long size)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER end;
    end.QuadPart = (LONGLONG)size;
    // SetEndOfFile cuts or extends the file at the file pointer, so the pointer moves to size
    // first.
    bool made = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    return CloseHandle(h) && made;
}

std::string join_path(const std::string &folder, const std::string &name)
{
    return folder + "\\" + name;
}

std::vector<std::string> folder_entries(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileA has already filled in the first entry, so the body runs before the next one
    // is asked for.
    do {
        std::string n = found.cFileName;
        if (n != "." && n != "..")
            names.push_back(n);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
}

bool is_folder(const std::string &path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it is ruled out first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string cwd()
{
    char b[MAX_PATH];
    return _getcwd(b, MAX_PATH) ? b : "";
}
