#include "tests/support/windows_rules.h"

#include <windows.h>

/* Windows' refusals of read-only files, in front of Wine's calls that do
   not refuse them. */

static unsigned refusals = 0;

unsigned windows_rules_refusals()
{
    return refusals;
}

/* The real function name of kernel32, looked up once, as T. */
template <typename T> static T real_kernel32(const char *name)
{
    return reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

static int read_only(const wchar_t *path)
{
    static DWORD(WINAPI *real)(LPCWSTR) = real_kernel32<DWORD(WINAPI *)(LPCWSTR)>("GetFileAttributesW");
    DWORD attributes = real(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static BOOL refuse()
{
    refusals++;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

static BOOL WINAPI rules_move_file_ex(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    static BOOL(WINAPI *real)(LPCWSTR, LPCWSTR, DWORD) =
        real_kernel32<BOOL(WINAPI *)(LPCWSTR, LPCWSTR, DWORD)>("MoveFileExW");
    if (to && (flags & MOVEFILE_REPLACE_EXISTING) && read_only(to))
        return refuse();
    return real(from, to, flags);
}

static BOOL WINAPI rules_delete_file(LPCWSTR path)
{
    static BOOL(WINAPI *real)(LPCWSTR) = real_kernel32<BOOL(WINAPI *)(LPCWSTR)>("DeleteFileW");
    if (read_only(path))
        return refuse();
    return real(path);
}

/* The import pointers every object of the program calls through. */
extern "C" {
extern void *const imp_move_file_ex asm("__imp__MoveFileExW@12");
extern void *const imp_delete_file asm("__imp__DeleteFileW@4");
void *const imp_move_file_ex = reinterpret_cast<void *>(rules_move_file_ex);
void *const imp_delete_file = reinterpret_cast<void *>(rules_delete_file);
}
