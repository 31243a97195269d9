/* The patcher's paths, UTF-8 inside, handed to the wide Win32 and run-time
   calls as UTF-16. */

#include "base/wide_path.h"

#include <windows.h>

#include <direct.h>
#include <io.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>

static_assert(WIDE_PATH_UNITS == MAX_PATH, "a wide path holds MAX_PATH units");

/* Fails a call whose path the system could not take. */
static int too_long()
{
    // Both channels are set because callers read either: create_temp_file tries further names
    // while errno is EEXIST, so a stale errno would keep it looping.
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    errno = ENAMETOOLONG;
    return 0;
}

int wide_path(const char *path, wchar_t *wide)
{
    // The length -1 counts the terminator in, so 259 units of text fit and 260 fail. The flag
    // makes malformed UTF-8 fail instead of turning into replacement characters, which would name
    // another file.
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, WIDE_PATH_UNITS))
        return too_long();
    return 1;
}

int utf8_path(const wchar_t *wide, char *path, size_t size)
{
    int bytes = size > (size_t)INT_MAX ? INT_MAX : (int)size;
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, path, bytes, nullptr, nullptr) != 0;
}

int wide_of_cp1250(const char *text, wchar_t *wide, size_t units)
{
    int size = units > (size_t)INT_MAX ? INT_MAX : (int)units;
    return MultiByteToWideChar(1250, 0, text, -1, wide, size) != 0;
}

FILE *open_path(const char *path, const char *mode)
{
    wchar_t wide[WIDE_PATH_UNITS];
    wchar_t wide_mode[4] = {0};
    // Copies at most three characters, so the fourth unit stays the terminator.
    for (int k = 0; k < 3 && mode[k]; k++)
        wide_mode[k] = (unsigned char)mode[k];
    /* A failure that never reached the system leaves no stale reason. */
    SetLastError(ERROR_SUCCESS);
    return wide_path(path, wide) ? _wfopen(wide, wide_mode) : nullptr;
}

int open_failed_held()
{
    DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

int write_failed_full()
{
    DWORD error = GetLastError();
    return errno == ENOSPC || error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

void clear_write_failure()
{
    errno = 0;
    SetLastError(ERROR_SUCCESS);
}

int path_in_use(const char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    if (!wide_path(path, wide))
        return 0;
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    // Write access to a read-only file would be refused with access denied, which the test below
    // does not count as held.
    DWORD access = DELETE | ((attributes & FILE_ATTRIBUTE_READONLY) ? 0 : FILE_WRITE_DATA);
    HANDLE file = CreateFileW(wide, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

int stream_size(FILE *stream, uint64_t *size)
{
    // A descriptor without a handle gives -1, which is INVALID_HANDLE_VALUE. Bytes still in the
    // stream's buffer are not counted.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    LARGE_INTEGER length;
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &length) || length.QuadPart < 0)
        return 0;
    *size = static_cast<uint64_t>(length.QuadPart);
    return 1;
}

int delete_path(const char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    return wide_path(path, wide) && DeleteFileW(wide);
}

int move_path_over(const char *from, const char *to)
{
    wchar_t wide_from[WIDE_PATH_UNITS], wide_to[WIDE_PATH_UNITS];
    // No copying is allowed, so a move to another volume fails; temporary files therefore stand in
    // the target's own folder.
    return wide_path(from, wide_from) && wide_path(to, wide_to) &&
           MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

unsigned long path_attributes(const char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    // A path that cannot be converted leaves ERROR_FILENAME_EXCED_RANGE, not "not found", so
    // delete_until_gone does not take it for a deleted file.
    return wide_path(path, wide) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

int set_path_attributes(const char *path, unsigned long attributes)
{
    wchar_t wide[WIDE_PATH_UNITS];
    return wide_path(path, wide) && SetFileAttributesW(wide, attributes);
}

FILE *create_new_path(const char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    // Otherwise an old disk-full error could make write_failed_full misreport a failure that sets
    // only errno.
    SetLastError(ERROR_SUCCESS);
    if (!wide_path(path, wide))
        return nullptr;
    // Without _S_IWRITE the new file would be read-only once closed.
    int descriptor = _wopen(wide, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        return nullptr;
    FILE *stream = _fdopen(descriptor, "w+b");
    if (!stream) {
        // The descriptor is closed first, since its open handle would block the deletion; errno is
        // kept because the clean-up may change it.
        int cause = errno;
        _close(descriptor);
        DeleteFileW(wide);
        errno = cause;
    }
    return stream;
}

int enter_folder(const char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    // The current folder belongs to the whole process, so relative paths on every thread follow
    // it.
    return wide_path(path, wide) && _wchdir(wide) == 0;
}

int make_folder(const char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    // Makes the last level only, and a folder already there also gives 0.
    return wide_path(path, wide) && _wmkdir(wide) == 0;
}

int current_folder(char *path)
{
    wchar_t wide[WIDE_PATH_UNITS];
    // 259 units take at most 777 bytes and the terminator, within the 780 of PATH_BYTES.
    return _wgetcwd(wide, WIDE_PATH_UNITS) && utf8_path(wide, path, PATH_BYTES);
}
