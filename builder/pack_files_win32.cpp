/* The file work of wyxpack that differs on Windows (builder/pack_files.h):
   wide calls, names between UTF-16 and the builder's forms. */
#include "builder/pack_files.h"
#include "builder/pack_report.h"

#include <windows.h>

#include <io.h>
#include <string.h>


#include "messages/heap.h"

int stderr_is_terminal(void)
{
    return _isatty(_fileno(stderr));
}

int replace_file(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

int touch_file(const char *path)
{
    HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int ok = SetFileTime(file, nullptr, nullptr, &now) != 0;
    CloseHandle(file);
    return ok;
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

/* name in code page 1250, the manifest's, without best-fit letters ("o"
   for "ø"): 0 when a character of it has no place there (*cp1250 then
   holds '?' for it). */
static int cp1250_from_wide(const wchar_t *name, std::string *cp1250)
{
    BOOL defaulted = FALSE;
    int length = WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, name, -1, nullptr, 0, "?", &defaulted);
    cp1250->assign(length > 0 ? (size_t)length - 1 : 0, '\0');
    if (length > 1)
        WideCharToMultiByte(1250, WC_NO_BEST_FIT_CHARS, name, -1, &(*cp1250)[0], length, "?", &defaulted);
    return length > 0 && !defaulted;
}

/* list_below over a folder named wide (wfolder) and in code page 1250
   (folder): the names come from the wide API, as the folder holds them,
   so that none is best-fitted into another. */
static int list_wide(const std::wstring &wfolder, const std::string &folder, const std::string &prefix,
                     std::vector<TreeFile> *entries, std::string *unreadable)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((wfolder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return 1;
        *unreadable = folder;
        return 0;
    }
    int ok = 1;
    do {
        std::wstring wname = found.cFileName;
        if (wname == L"." || wname == L"..")
            continue;
        TreeFile file;
        file.carried = cp1250_from_wide(found.cFileName, &file.part);
        file.name = prefix + file.part;
        /* The builder runs under the ANSI code page 1250, so the name opens
           as it is. */
        file.path = folder + "\\" + file.part;
        DWORD attributes = found.dwFileAttributes;
        file.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TREE_LINK
                    : (attributes & FILE_ATTRIBUTE_DIRECTORY)    ? TREE_FOLDER
                    : (attributes & FILE_ATTRIBUTE_DEVICE)       ? TREE_SPECIAL
                                                                 : TREE_FILE;
        file.empty = 0;
        size_t at = entries->size();
        entries->push_back(file);
        if (file.kind == TREE_FOLDER) {
            ok = list_wide(wfolder + L"\\" + wname, file.path, file.name + "\\", entries, unreadable);
            (*entries)[at].empty = entries->size() == at + 1;
        }
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

int list_below(const std::string &folder, const std::string &prefix, std::vector<TreeFile> *entries,
               std::string *unreadable)
{
    int length = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0);
    std::wstring wfolder(length > 0 ? (size_t)length - 1 : 0, L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, &wfolder[0], length);
    if (length <= 0) {
        *unreadable = folder;
        return 0;
    }
    return list_wide(wfolder, folder, prefix, entries, unreadable);
}


int real_path(const char *path, std::string *real)
{
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    char resolved[32768];
    DWORD length = GetFinalPathNameByHandleA(file, resolved, sizeof resolved, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    /* Check: the whole path fitted. */
    if (length == 0 || length >= sizeof resolved)
        return 0;
    *real = resolved;
    return 1;
}

int is_folder(const char *path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

/* The volume and index of the file path, as a handle opened without access
   tells them; 0 when it cannot be opened. */
static int file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int known = GetFileInformationByHandle(file, info) != 0;
    CloseHandle(file);
    return known;
}

int same_file(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return file_identity(a, &x) && file_identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

int stream_is_regular(FILE *stream)
{
    return GetFileType((HANDLE)_get_osfhandle(_fileno(stream))) == FILE_TYPE_DISK;
}

int path_exists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

int stream_map(FILE *stream, uint32_t size, const unsigned char **data, void **handle)
{
    HANDLE file = (HANDLE)_get_osfhandle(_fileno(stream));
    LARGE_INTEGER length;
    /* Check: the file still holds the bytes to be mapped. */
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &length) || length.QuadPart < (LONGLONG)size)
        return 0;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return 0;
    void *view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (!view) {
        CloseHandle(mapping);
        return 0;
    }
    *data = (const unsigned char *)view;
    *handle = mapping;
    return 1;
}

void stream_unmap(const unsigned char *data, uint32_t size, void *handle)
{
    (void)size;
    UnmapViewOfFile(data);
    CloseHandle((HANDLE)handle);
}

int utf8_path(const char *native, std::string *utf8)
{
    int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, native, -1, nullptr, 0);
    std::wstring wide(units > 0 ? (size_t)units : 1, L'\0');
    int converted = units > 0 && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, native, -1, &wide[0], units) > 0;
    int bytes = converted ? WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr) : 0;
    utf8->assign(bytes > 0 ? (size_t)bytes : 1, '\0');
    converted = bytes > 0 && WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &(*utf8)[0], bytes, nullptr, nullptr) > 0;
    /* The conversions count the terminating zero. */
    utf8->resize(converted ? (size_t)bytes - 1 : 0);
    return converted;
}
