#include "tests/support/fault_calls.h"

#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <zlib.h>

#include "tests/support/fault_heap.h"

/* How each call fails when the layer fails it: what a full disk, a file
   held by another program, a denied folder or key, a failing device or an
   exhausted heap gives. */
struct Fault {
    CallKind kind;
    const char *name;
    const char *failure;
};

static const Fault FAULTS[] = {
    {CALL_FOPEN, "fopen", "null; errno EACCES for \"rb\", ENOSPC for \"wb\""},
    {CALL_FREAD, "fread", "0 items, the stream's error indicator set, errno EIO"},
    {CALL_FWRITE, "fwrite", "half the bytes written, the short count, error indicator, errno ENOSPC"},
    {CALL_FSEEK, "fseek", "-1, errno EINVAL"},
    {CALL_FTELL, "ftell", "-1, errno EINVAL"},
    {CALL_FFLUSH, "fflush", "EOF, error indicator, errno ENOSPC"},
    {CALL_FCLOSE, "fclose", "the stream closed, EOF, errno ENOSPC"},
    {CALL_COMMIT, "_commit", "-1, errno EBADF (msvcrt's mapping of a failed FlushFileBuffers)"},
    {CALL_GETCWD, "_getcwd", "null, errno ERANGE"},
    {CALL_CHDIR, "_chdir", "-1, errno EACCES"},
    {CALL_MKDIR, "_mkdir", "-1, errno EACCES"},
    {CALL_GET_TEMP_FILE_NAME, "GetTempFileNameA", "0, ERROR_ACCESS_DENIED, no file made"},
    {CALL_MOVE_FILE_EX, "MoveFileExA", "FALSE, ERROR_SHARING_VIOLATION, nothing moved"},
    {CALL_DELETE_FILE, "DeleteFileA", "FALSE, ERROR_ACCESS_DENIED, nothing deleted"},
    {CALL_GET_FILE_ATTRIBUTES, "GetFileAttributesA", "INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED"},
    {CALL_FIND_FIRST_FILE, "FindFirstFileA", "INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED"},
    {CALL_FIND_NEXT_FILE, "FindNextFileA", "FALSE, ERROR_READ_FAULT"},
    {CALL_FIND_CLOSE, "FindClose", "the search closed, FALSE, ERROR_INVALID_HANDLE"},
    {CALL_REG_OPEN_KEY_EX, "RegOpenKeyExA", "ERROR_ACCESS_DENIED, no key"},
    {CALL_REG_QUERY_VALUE_EX, "RegQueryValueExA", "ERROR_ACCESS_DENIED"},
    {CALL_REG_SET_VALUE_EX, "RegSetValueExA", "ERROR_ACCESS_DENIED, nothing stored"},
    {CALL_REG_CLOSE_KEY, "RegCloseKey", "the key closed, ERROR_INVALID_HANDLE"},
    {CALL_INFLATE_INIT, "inflateInit_", "Z_MEM_ERROR, nothing held"},
    {CALL_INFLATE_END, "inflateEnd", "the inflater ended, Z_STREAM_ERROR"},
    {CALL_HEAP_ALLOC, "heap_alloc", "null (the fault heap's refusal)"},
    {CALL_HEAP_RESIZE, "heap_resize", "null, the block kept (the fault heap's refusal)"},
};

static int recording = 0;
static unsigned counted = 0;
static unsigned failing = 0, failing_then = 0;
static CallRecord records[CALL_RECORDS];
static long open_streams = 0, open_searches = 0, open_keys = 0, open_inflaters = 0;

/* Streams and searches opened while recording, with the path they name. */
enum { TRACKED = 64 };
struct Tracked {
    void *handle;
    char path[CALL_FILE_SIZE];
    char mode[4];
};
static Tracked tracked[TRACKED];

static void copy_text(char *to, size_t size, const char *from)
{
    snprintf(to, size, "%s", from ? from : "");
}

static void track(void *handle, const char *path, const char *mode)
{
    for (Tracked &t : tracked)
        if (!t.handle) {
            t.handle = handle;
            copy_text(t.path, sizeof t.path, path);
            copy_text(t.mode, sizeof t.mode, mode);
            return;
        }
}

static Tracked *tracked_of(void *handle)
{
    for (Tracked &t : tracked)
        if (t.handle == handle)
            return &t;
    return nullptr;
}

static void untrack(void *handle)
{
    Tracked *t = tracked_of(handle);
    if (t)
        t->handle = nullptr;
}

/* Counts a call that names file (or the stream or search handle, which
   gives the path and mode it was opened with); returns 1 when this call is
   the one to fail. */
static int note(CallKind kind, const char *file, void *handle, const char *mode = "")
{
    counted++;
    int fail = counted == failing || counted == failing_then;
    if (counted <= CALL_RECORDS) {
        CallRecord *r = &records[counted - 1];
        r->kind = kind;
        r->failed = fail;
        Tracked *t = handle ? tracked_of(handle) : nullptr;
        copy_text(r->file, sizeof r->file, t ? t->path : file);
        copy_text(r->mode, sizeof r->mode, t ? t->mode : mode);
    }
    return fail;
}

void calls_start(unsigned fail_at, unsigned then_fail_at)
{
    counted = 0;
    failing = fail_at;
    failing_then = then_fail_at;
    open_streams = open_searches = open_keys = open_inflaters = 0;
    memset(tracked, 0, sizeof tracked);
    recording = 1;
}

void calls_stop()
{
    recording = 0;
}

unsigned calls_count()
{
    return counted;
}

const CallRecord *call_record(unsigned number)
{
    if (number < 1 || number > counted || number > CALL_RECORDS)
        return nullptr;
    return &records[number - 1];
}

const char *call_kind_name(CallKind kind)
{
    for (const Fault &f : FAULTS)
        if (f.kind == kind)
            return f.name;
    return "?";
}

long calls_open_streams()
{
    return open_streams;
}

long calls_open_searches()
{
    return open_searches;
}

long calls_open_keys()
{
    return open_keys;
}

long calls_open_inflaters()
{
    return open_inflaters;
}

/* The run-time library's streams, through --wrap. */

extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
size_t __real_fread(void *buffer, size_t size, size_t count, FILE *stream);
size_t __real_fwrite(const void *buffer, size_t size, size_t count, FILE *stream);
int __real_fseek(FILE *stream, long offset, int origin);
long __real_ftell(FILE *stream);
int __real_fflush(FILE *stream);
int __real_fclose(FILE *stream);
int __real_inflateInit_(z_streamp stream, const char *version, int stream_size);
int __real_inflateEnd(z_streamp stream);
void *__real__Z10heap_allocj(size_t size);
void *__real__Z11heap_resizePvj(void *block, size_t size);

FILE *__wrap_fopen(const char *path, const char *mode)
{
    if (!recording)
        return __real_fopen(path, mode);
    if (note(CALL_FOPEN, path, nullptr, mode)) {
        errno = mode[0] == 'r' ? EACCES : ENOSPC;
        return nullptr;
    }
    FILE *stream = __real_fopen(path, mode);
    if (stream) {
        open_streams++;
        track(stream, path, mode);
    }
    return stream;
}

size_t __wrap_fread(void *buffer, size_t size, size_t count, FILE *stream)
{
    if (!recording || !note(CALL_FREAD, nullptr, stream))
        return __real_fread(buffer, size, count, stream);
    stream->_flag |= _IOERR;
    errno = EIO;
    return 0;
}

size_t __wrap_fwrite(const void *buffer, size_t size, size_t count, FILE *stream)
{
    if (!recording || !note(CALL_FWRITE, nullptr, stream))
        return __real_fwrite(buffer, size, count, stream);
    /* The disk fills halfway through the block. */
    size_t half = size * count / 2;
    size_t written = half ? __real_fwrite(buffer, 1, half, stream) : 0;
    stream->_flag |= _IOERR;
    errno = ENOSPC;
    return size ? written / size : 0;
}

int __wrap_fseek(FILE *stream, long offset, int origin)
{
    if (!recording || !note(CALL_FSEEK, nullptr, stream))
        return __real_fseek(stream, offset, origin);
    errno = EINVAL;
    return -1;
}

long __wrap_ftell(FILE *stream)
{
    if (!recording || !note(CALL_FTELL, nullptr, stream))
        return __real_ftell(stream);
    errno = EINVAL;
    return -1L;
}

int __wrap_fflush(FILE *stream)
{
    if (!recording || !note(CALL_FFLUSH, nullptr, stream))
        return __real_fflush(stream);
    stream->_flag |= _IOERR;
    errno = ENOSPC;
    return EOF;
}

int __wrap_fclose(FILE *stream)
{
    if (!recording)
        return __real_fclose(stream);
    int fail = note(CALL_FCLOSE, nullptr, stream);
    if (tracked_of(stream))
        open_streams--;
    untrack(stream);
    int result = __real_fclose(stream);
    if (!fail)
        return result;
    errno = ENOSPC;
    return EOF;
}

/* zlib's inflater, through --wrap. */

int __wrap_inflateInit_(z_streamp stream, const char *version, int stream_size)
{
    if (!recording)
        return __real_inflateInit_(stream, version, stream_size);
    if (note(CALL_INFLATE_INIT, nullptr, nullptr))
        return Z_MEM_ERROR;
    int result = __real_inflateInit_(stream, version, stream_size);
    if (result == Z_OK)
        open_inflaters++;
    return result;
}

int __wrap_inflateEnd(z_streamp stream)
{
    if (!recording)
        return __real_inflateEnd(stream);
    int fail = note(CALL_INFLATE_END, nullptr, nullptr);
    int result = __real_inflateEnd(stream);
    if (result == Z_OK)
        open_inflaters--;
    return fail ? Z_STREAM_ERROR : result;
}

/* The heap seam, through --wrap on its C++ names: the fault heap serves
   every call and refuses the failing one itself. */

void *__wrap__Z10heap_allocj(size_t size)
{
    if (recording && note(CALL_HEAP_ALLOC, nullptr, nullptr))
        heap_fail_after(0);
    return __real__Z10heap_allocj(size);
}

void *__wrap__Z11heap_resizePvj(void *block, size_t size)
{
    if (recording && note(CALL_HEAP_RESIZE, nullptr, nullptr))
        heap_fail_after(0);
    return __real__Z11heap_resizePvj(block, size);
}
}

/* The dllimport'ed calls: the real function by name from its DLL. */

static FARPROC real_function(const char *dll, const char *name)
{
    HMODULE module = GetModuleHandleA(dll);
    if (!module)
        module = LoadLibraryA(dll);
    return module ? GetProcAddress(module, name) : nullptr;
}

/* The real function name of dll, looked up once, as type T. */
#define REAL(T, dll, name)                                                                             \
    static T real = nullptr;                                                                            \
    if (!real)                                                                                          \
        real = reinterpret_cast<T>(reinterpret_cast<void *>(real_function(dll, name)))

typedef int(__cdecl *CommitFunction)(int);
typedef char *(__cdecl *GetcwdFunction)(char *, int);
typedef int(__cdecl *PathFunction)(const char *);

static int __cdecl fault_commit(int descriptor)
{
    REAL(CommitFunction, "msvcrt.dll", "_commit");
    if (!recording || !note(CALL_COMMIT, nullptr, nullptr))
        return real(descriptor);
    errno = EBADF;
    return -1;
}

static char *__cdecl fault_getcwd(char *buffer, int size)
{
    REAL(GetcwdFunction, "msvcrt.dll", "_getcwd");
    if (!recording || !note(CALL_GETCWD, nullptr, nullptr))
        return real(buffer, size);
    errno = ERANGE;
    return nullptr;
}

static int __cdecl fault_chdir(const char *path)
{
    REAL(PathFunction, "msvcrt.dll", "_chdir");
    if (!recording || !note(CALL_CHDIR, path, nullptr))
        return real(path);
    errno = EACCES;
    return -1;
}

static int __cdecl fault_mkdir(const char *path)
{
    REAL(PathFunction, "msvcrt.dll", "_mkdir");
    if (!recording || !note(CALL_MKDIR, path, nullptr))
        return real(path);
    errno = EACCES;
    return -1;
}

typedef UINT(WINAPI *GetTempFileNameFunction)(LPCSTR, LPCSTR, UINT, LPSTR);
typedef BOOL(WINAPI *MoveFileExFunction)(LPCSTR, LPCSTR, DWORD);
typedef BOOL(WINAPI *DeleteFileFunction)(LPCSTR);
typedef DWORD(WINAPI *GetFileAttributesFunction)(LPCSTR);
typedef HANDLE(WINAPI *FindFirstFileFunction)(LPCSTR, LPWIN32_FIND_DATAA);
typedef BOOL(WINAPI *FindNextFileFunction)(HANDLE, LPWIN32_FIND_DATAA);
typedef BOOL(WINAPI *FindCloseFunction)(HANDLE);
typedef LONG(WINAPI *RegOpenKeyExFunction)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
typedef LONG(WINAPI *RegQueryValueExFunction)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
typedef LONG(WINAPI *RegSetValueExFunction)(HKEY, LPCSTR, DWORD, DWORD, const BYTE *, DWORD);
typedef LONG(WINAPI *RegCloseKeyFunction)(HKEY);

static UINT WINAPI fault_get_temp_file_name(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR path)
{
    REAL(GetTempFileNameFunction, "kernel32.dll", "GetTempFileNameA");
    if (!recording)
        return real(folder, prefix, unique, path);
    unsigned number = counted + 1;
    if (note(CALL_GET_TEMP_FILE_NAME, folder, nullptr)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    UINT made = real(folder, prefix, unique, path);
    if (made && number <= CALL_RECORDS)
        copy_text(records[number - 1].file, CALL_FILE_SIZE, path);
    return made;
}

static BOOL WINAPI fault_move_file_ex(LPCSTR from, LPCSTR to, DWORD flags)
{
    REAL(MoveFileExFunction, "kernel32.dll", "MoveFileExA");
    if (!recording || !note(CALL_MOVE_FILE_EX, to, nullptr))
        return real(from, to, flags);
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

static BOOL WINAPI fault_delete_file(LPCSTR path)
{
    REAL(DeleteFileFunction, "kernel32.dll", "DeleteFileA");
    if (!recording || !note(CALL_DELETE_FILE, path, nullptr))
        return real(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

static DWORD WINAPI fault_get_file_attributes(LPCSTR path)
{
    REAL(GetFileAttributesFunction, "kernel32.dll", "GetFileAttributesA");
    if (!recording || !note(CALL_GET_FILE_ATTRIBUTES, path, nullptr))
        return real(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_FILE_ATTRIBUTES;
}

static HANDLE WINAPI fault_find_first_file(LPCSTR pattern, LPWIN32_FIND_DATAA found)
{
    REAL(FindFirstFileFunction, "kernel32.dll", "FindFirstFileA");
    if (!recording)
        return real(pattern, found);
    if (note(CALL_FIND_FIRST_FILE, pattern, nullptr)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE search = real(pattern, found);
    if (search != INVALID_HANDLE_VALUE) {
        open_searches++;
        track(search, pattern, "");
    }
    return search;
}

static BOOL WINAPI fault_find_next_file(HANDLE search, LPWIN32_FIND_DATAA found)
{
    REAL(FindNextFileFunction, "kernel32.dll", "FindNextFileA");
    if (!recording || !note(CALL_FIND_NEXT_FILE, nullptr, search))
        return real(search, found);
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
}

static BOOL WINAPI fault_find_close(HANDLE search)
{
    REAL(FindCloseFunction, "kernel32.dll", "FindClose");
    if (!recording)
        return real(search);
    int fail = note(CALL_FIND_CLOSE, nullptr, search);
    if (tracked_of(search))
        open_searches--;
    untrack(search);
    BOOL closed = real(search);
    if (!fail)
        return closed;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

static LONG WINAPI fault_reg_open_key_ex(HKEY root, LPCSTR subkey, DWORD options, REGSAM access, PHKEY key)
{
    REAL(RegOpenKeyExFunction, "advapi32.dll", "RegOpenKeyExA");
    if (!recording)
        return real(root, subkey, options, access, key);
    if (note(CALL_REG_OPEN_KEY_EX, subkey, nullptr))
        return ERROR_ACCESS_DENIED;
    LONG result = real(root, subkey, options, access, key);
    if (result == ERROR_SUCCESS)
        open_keys++;
    return result;
}

static LONG WINAPI fault_reg_query_value_ex(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                            LPDWORD size)
{
    REAL(RegQueryValueExFunction, "advapi32.dll", "RegQueryValueExA");
    if (!recording || !note(CALL_REG_QUERY_VALUE_EX, name, nullptr))
        return real(key, name, reserved, type, data, size);
    return ERROR_ACCESS_DENIED;
}

static LONG WINAPI fault_reg_set_value_ex(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data,
                                          DWORD size)
{
    REAL(RegSetValueExFunction, "advapi32.dll", "RegSetValueExA");
    if (!recording || !note(CALL_REG_SET_VALUE_EX, name, nullptr))
        return real(key, name, reserved, type, data, size);
    return ERROR_ACCESS_DENIED;
}

static LONG WINAPI fault_reg_close_key(HKEY key)
{
    REAL(RegCloseKeyFunction, "advapi32.dll", "RegCloseKey");
    if (!recording)
        return real(key);
    int fail = note(CALL_REG_CLOSE_KEY, nullptr, nullptr);
    LONG result = real(key);
    if (result == ERROR_SUCCESS)
        open_keys--;
    return fail ? ERROR_INVALID_HANDLE : result;
}

/* The import pointers every object of the program calls through. */
extern "C" {
extern void *const imp_commit asm("__imp___commit");
extern void *const imp_getcwd asm("__imp___getcwd");
extern void *const imp_chdir asm("__imp___chdir");
extern void *const imp_mkdir asm("__imp___mkdir");
extern void *const imp_get_temp_file_name asm("__imp__GetTempFileNameA@16");
extern void *const imp_move_file_ex asm("__imp__MoveFileExA@12");
extern void *const imp_delete_file asm("__imp__DeleteFileA@4");
extern void *const imp_get_file_attributes asm("__imp__GetFileAttributesA@4");
extern void *const imp_find_first_file asm("__imp__FindFirstFileA@8");
extern void *const imp_find_next_file asm("__imp__FindNextFileA@8");
extern void *const imp_find_close asm("__imp__FindClose@4");
extern void *const imp_reg_open_key_ex asm("__imp__RegOpenKeyExA@20");
extern void *const imp_reg_query_value_ex asm("__imp__RegQueryValueExA@24");
extern void *const imp_reg_set_value_ex asm("__imp__RegSetValueExA@24");
extern void *const imp_reg_close_key asm("__imp__RegCloseKey@4");

void *const imp_commit = reinterpret_cast<void *>(fault_commit);
void *const imp_getcwd = reinterpret_cast<void *>(fault_getcwd);
void *const imp_chdir = reinterpret_cast<void *>(fault_chdir);
void *const imp_mkdir = reinterpret_cast<void *>(fault_mkdir);
void *const imp_get_temp_file_name = reinterpret_cast<void *>(fault_get_temp_file_name);
void *const imp_move_file_ex = reinterpret_cast<void *>(fault_move_file_ex);
void *const imp_delete_file = reinterpret_cast<void *>(fault_delete_file);
void *const imp_get_file_attributes = reinterpret_cast<void *>(fault_get_file_attributes);
void *const imp_find_first_file = reinterpret_cast<void *>(fault_find_first_file);
void *const imp_find_next_file = reinterpret_cast<void *>(fault_find_next_file);
void *const imp_find_close = reinterpret_cast<void *>(fault_find_close);
void *const imp_reg_open_key_ex = reinterpret_cast<void *>(fault_reg_open_key_ex);
void *const imp_reg_query_value_ex = reinterpret_cast<void *>(fault_reg_query_value_ex);
void *const imp_reg_set_value_ex = reinterpret_cast<void *>(fault_reg_set_value_ex);
void *const imp_reg_close_key = reinterpret_cast<void *>(fault_reg_close_key);
}
