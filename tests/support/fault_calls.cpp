/*
 * Stands between the program and its file, registry, zlib and heap calls, numbers them while
 * recording, and makes one or two chosen calls fail. Calls arrive by two routes: the linker's
 * --wrap sends some to the __wrap_ functions, and the import pointers defined at the end send the
 * others to the fault_ functions. Both routes ask note, which counts and records the call and says
 * whether it is to fail; otherwise the real function runs. calls_start resets the state and
 * calls_stop ends recording, leaving counts and records to be read. The state is plain globals
 * without a lock, so recorded calls must come from one thread at a time.
 */
#include "tests/support/fault_calls.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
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
    // The failure in words. The behaviour itself is in the wrapper of that call, so a change to
    // one needs the same change in the other.
    const char *failure;
};

// Searched by kind, so the order of the rows does not matter, but a kind without a row is named
// "?" by call_kind_name.
static const Fault FAULTS[] = {
    {CALL_FOPEN, "_wfopen", "null; errno EACCES for \"rb\", ENOSPC for \"wb\""},
    {CALL_FREAD, "fread", "0 items, the stream's error indicator set, errno EIO"},
    {CALL_FWRITE, "fwrite", "half the bytes written, the short count, error indicator, errno ENOSPC"},
    {CALL_FSEEK, "fseek", "-1, errno EINVAL"},
    {CALL_FTELL, "ftell", "-1, errno EINVAL"},
    {CALL_FFLUSH, "fflush", "EOF, error indicator, errno ENOSPC"},
    {CALL_FCLOSE, "fclose", "the stream closed, EOF, errno ENOSPC"},
    {CALL_COMMIT, "_commit", "-1, errno EBADF (msvcrt's mapping of a failed FlushFileBuffers)"},
    {CALL_GETCWD, "_wgetcwd", "null, errno ERANGE"},
    {CALL_CHDIR, "_wchdir", "-1, errno EACCES"},
    {CALL_MKDIR, "_wmkdir", "-1, errno EACCES"},
    {CALL_GET_TEMP_FILE_NAME, "GetTempFileNameW", "0, ERROR_ACCESS_DENIED, no file made"},
    {CALL_WOPEN, "_wopen", "-1, errno EACCES, ERROR_ACCESS_DENIED, no file made"},
    {CALL_FDOPEN, "_fdopen", "null, errno EMFILE, the descriptor still open"},
    {CALL_MOVE_FILE_EX, "MoveFileExW", "FALSE, ERROR_SHARING_VIOLATION, nothing moved"},
    {CALL_DELETE_FILE, "DeleteFileW", "FALSE, ERROR_ACCESS_DENIED, nothing deleted"},
    {CALL_GET_FILE_ATTRIBUTES, "GetFileAttributesW", "INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED"},
    {CALL_FIND_FIRST_FILE, "FindFirstFileW", "INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED"},
    {CALL_FIND_NEXT_FILE, "FindNextFileW", "FALSE, ERROR_READ_FAULT"},
    {CALL_FIND_CLOSE, "FindClose", "the search closed, FALSE, ERROR_INVALID_HANDLE"},
    {CALL_REG_OPEN_KEY_EX, "RegOpenKeyExW", "ERROR_ACCESS_DENIED, no key"},
    {CALL_REG_QUERY_VALUE_EX, "RegQueryValueExW", "ERROR_ACCESS_DENIED"},
    {CALL_REG_SET_VALUE_EX, "RegSetValueExW", "ERROR_ACCESS_DENIED, nothing stored"},
    {CALL_REG_CLOSE_KEY, "RegCloseKey", "the key closed, ERROR_INVALID_HANDLE"},
    {CALL_INFLATE_INIT, "inflateInit_", "Z_MEM_ERROR, nothing held"},
    {CALL_INFLATE_END, "inflateEnd", "the inflater ended, Z_STREAM_ERROR"},
    {CALL_HEAP_ALLOC, "heap_alloc", "null (the fault heap's refusal)"},
    {CALL_HEAP_RESIZE, "heap_resize", "null, the block kept (the fault heap's refusal)"},
};

// While this is 0 the wrappers pass calls straight on, uncounted and unrecorded.
static int recording = 0;
// Calls since calls_start. It may grow past CALL_RECORDS, so it is no safe index into records by
// itself.
static unsigned counted = 0;
// Numbers of the calls to fail, counted from 1 across all kinds together; 0 selects none.
static unsigned failing = 0, failing_then = 0;
// Call n is at index n - 1. Entries from an earlier recording are not cleared; call_record hides
// them by comparing with counted.
static CallRecord records[CALL_RECORDS];
// Opened less closed while recording; a value above 0 after a run means that something was left
// open.
static long open_streams = 0, open_searches = 0, open_keys = 0, open_inflaters = 0;

/* Streams and searches opened while recording, with the path they name. */
enum { TRACKED = 64 };
struct Tracked {
    // Null marks a free slot, which is why zeroing the table empties it.
    void *handle;
    char path[CALL_FILE_SIZE];
    char mode[4];
};
static Tracked tracked[TRACKED];

static void copy_text(char *to, size_t size, const char *from)
{
    // snprintf cuts a text that is too long and still terminates it, so a long path is recorded
    // shortened.
    snprintf(to, size, "%s", from ? from : "");
}

// Takes the first free slot. When all 64 are taken the handle is not entered, and later calls on
// it are recorded without a path.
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

// Free slots hold null, so a null handle would match one of them; note tests for null before it
// asks.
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
    // Counting comes before this comparison, so the first call is number 1. With 3 and 5 chosen,
    // the third and the fifth call fail, whatever their kinds.
    int fail = counted == failing || counted == failing_then;
    // Calls beyond the array are still counted and can still be made to fail; they just leave no
    // record.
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
    // Forgets handles from before this recording. A stream opened earlier is then unknown, and
    // closing it leaves open_streams alone.
    memset(tracked, 0, sizeof tracked);
    recording = 1;
}

void calls_stop()
{
    // Only the switch changes, so the counts and records can still be read. Whatever is closed
    // after this no longer lowers the open counts.
    recording = 0;
}

unsigned calls_count()
{
    return counted;
}

// Gives null for 0, for a call that was not made and for one past the recorded range. The pointer
// leads into the static array, so the next recording overwrites what it shows.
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

/* The run-time library's streams, through --wrap (opening, _wfopen, is
   dllimport'ed: below). */

extern "C" {
// With --wrap the linker binds each __real_ name to the genuine function and sends calls of the
// plain name to __wrap_. The signatures must match the wrapped functions, as the linker does not
// compare them.
size_t __real_fread(void *buffer, size_t size, size_t count, FILE *stream);
size_t __real_fwrite(const void *buffer, size_t size, size_t count, FILE *stream);
int __real_fseek(FILE *stream, long offset, int origin);
long __real_ftell(FILE *stream);
int __real_fflush(FILE *stream);
int __real_fclose(FILE *stream);
int __real_inflateInit_(z_streamp stream, const char *version, int stream_size);
int __real_inflateEnd(z_streamp stream);
// The mangled names must match exactly: the final j stands for unsigned int, which is what size_t
// is on this 32-bit target.
void *__real__Z10heap_allocj(size_t size);
void *__real__Z11heap_resizePvj(void *block, size_t size);

size_t __wrap_fread(void *buffer, size_t size, size_t count, FILE *stream)
{
    // The order of the test matters: note runs only while recording, so a call outside it does not
    // use up a number.
    if (!recording || !note(CALL_FREAD, nullptr, stream))
        return __real_fread(buffer, size, count, stream);
    // Sets the error bit in msvcrt's FILE, so that ferror tells this short read from the end of
    // the file.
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
    // Written byte by byte so that an item can be cut in two: 5 items of 4 bytes leave 10 bytes in
    // the stream and return 2. A one-byte write has a half of 0 and writes nothing.
    size_t written = half ? __real_fwrite(buffer, 1, half, stream) : 0;
    stream->_flag |= _IOERR;
    errno = ENOSPC;
    // Counts whole items only, and avoids dividing by an item size of 0.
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
    // The real fflush is not called, so the buffered bytes remain in the stream.
    stream->_flag |= _IOERR;
    errno = ENOSPC;
    return EOF;
}

int __wrap_fclose(FILE *stream)
{
    if (!recording)
        return __real_fclose(stream);
    // Has to come before untrack, because note takes the path and mode from the stream's slot.
    int fail = note(CALL_FCLOSE, nullptr, stream);
    // Only a stream that was opened while recording was counted, so only such a one is taken off.
    if (tracked_of(stream))
        open_streams--;
    untrack(stream);
    // The stream is really closed even when the call is to fail, so an injected failure leaves no
    // open file behind. Its slot is freed first, since a later stream may get the same address.
    int result = __real_fclose(stream);
    if (!fail)
        return result;
    // Set after the real close, which could otherwise overwrite it.
    errno = ENOSPC;
    return EOF;
}

/* zlib's inflater, through --wrap. */

int __wrap_inflateInit_(z_streamp stream, const char *version, int stream_size)
{
    if (!recording)
        return __real_inflateInit_(stream, version, stream_size);
    // The real initialisation is skipped, so there is no inflater state for the caller to end.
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
    // The inflater is ended in either case; a chosen failure changes only the result, and the open
    // count follows what zlib really returned.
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
    // Arms the fault heap just before the real call, which is made in both cases, so that the
    // refusal comes from the heap itself.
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
    // A DLL already in the process is used without raising its load count; otherwise it is loaded
    // here. The address comes from the DLL's export table and not from the import pointers below,
    // so calling it does not lead back into the wrapper.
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

// The calling conventions must be the real ones, __cdecl for the run-time library and WINAPI for
// the system calls, because on 32-bit x86 they differ in who clears the stack.
typedef int(__cdecl *CommitFunction)(int);
typedef wchar_t *(__cdecl *GetcwdFunction)(wchar_t *, int);
typedef int(__cdecl *PathFunction)(const wchar_t *);
typedef FILE *(__cdecl *OpenFunction)(const wchar_t *, const wchar_t *);

/* A wide path as the records hold it: code page 1250, as the tests spell
   their paths ("?" for what the code page lacks). */
struct Narrow {
    char text[CALL_FILE_SIZE];
};

// Returned by value: in a call such as note(kind, narrow(path).text, ...) the temporary lives
// until the full expression ends, by which time note has copied the text.
static Narrow narrow(const wchar_t *wide)
{
    Narrow n = {""};
    // The conversion returns 0 when the path does not fit, and may have filled part of the buffer
    // without a terminator, so the text is then emptied.
    if (wide && !WideCharToMultiByte(1250, 0, wide, -1, n.text, CALL_FILE_SIZE, nullptr, nullptr))
        n.text[0] = '\0';
    return n;
}

static FILE *__cdecl fault_wfopen(const wchar_t *path, const wchar_t *mode)
{
    REAL(OpenFunction, "msvcrt.dll", "_wfopen");
    if (!recording)
        return real(path, mode);
    Narrow name = narrow(path), narrow_mode = narrow(mode);
    if (note(CALL_FOPEN, name.text, nullptr, narrow_mode.text)) {
        // A file opened for reading fails as if access were denied, any other mode as if the disk
        // were full.
        errno = mode[0] == L'r' ? EACCES : ENOSPC;
        return nullptr;
    }
    FILE *stream = real(path, mode);
    if (stream) {
        open_streams++;
        track(stream, name.text, narrow_mode.text);
    }
    return stream;
}

/* A descriptor _wopen gave, as the handle it is tracked by until _fdopen
   takes it (never a stream's address). */
static void *descriptor_key(int descriptor)
{
    // The + 1 keeps descriptor 0 from becoming null, the mark of a free slot; descriptor 3 is
    // tracked as 4.
    return reinterpret_cast<void *>(static_cast<intptr_t>(descriptor) + 1);
}

typedef int(__cdecl *WopenFunction)(const wchar_t *, int, ...);
typedef FILE *(__cdecl *FdopenFunction)(int, const char *);

static int __cdecl fault_wopen(const wchar_t *path, int flags, ...)
{
    REAL(WopenFunction, "msvcrt.dll", "_wopen");
    va_list rest;
    va_start(rest, flags);
    // The caller passes a permission only together with _O_CREAT; reading the argument without
    // that flag would be undefined.
    int permission = (flags & _O_CREAT) ? va_arg(rest, int) : 0;
    va_end(rest);
    if (!recording)
        return real(path, flags, permission);
    Narrow name = narrow(path);
    if (note(CALL_WOPEN, name.text, nullptr)) {
        // Both errno and the last error are set, so the failure looks the same whichever of them
        // the caller reads.
        errno = EACCES;
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    int descriptor = real(path, flags, permission);
    if (descriptor >= 0)
        track(descriptor_key(descriptor), name.text, "");
    return descriptor;
}

static FILE *__cdecl fault_fdopen(int descriptor, const char *mode)
{
    REAL(FdopenFunction, "msvcrt.dll", "_fdopen");
    if (!recording)
        return real(descriptor, mode);
    void *key = descriptor_key(descriptor);
    // Asked before untrack, while the descriptor's slot still gives the path for the record.
    int fail = note(CALL_FDOPEN, nullptr, key, mode);
    Tracked *t = tracked_of(key);
    char path[CALL_FILE_SIZE];
    // Copied out because track may choose the slot just freed, and snprintf must not copy a text
    // onto itself.
    copy_text(path, sizeof path, t ? t->path : "");
    untrack(key);
    // The descriptor is still open after this failure, so closing it stays with the caller.
    if (fail) {
        errno = EMFILE;
        return nullptr;
    }
    FILE *stream = real(descriptor, mode);
    if (stream) {
        open_streams++;
        track(stream, path, mode);
    }
    return stream;
}

static int __cdecl fault_commit(int descriptor)
{
    REAL(CommitFunction, "msvcrt.dll", "_commit");
    if (!recording || !note(CALL_COMMIT, nullptr, nullptr))
        return real(descriptor);
    errno = EBADF;
    return -1;
}

static wchar_t *__cdecl fault_getcwd(wchar_t *buffer, int size)
{
    REAL(GetcwdFunction, "msvcrt.dll", "_wgetcwd");
    if (!recording || !note(CALL_GETCWD, nullptr, nullptr))
        return real(buffer, size);
    errno = ERANGE;
    return nullptr;
}

static int __cdecl fault_chdir(const wchar_t *path)
{
    REAL(PathFunction, "msvcrt.dll", "_wchdir");
    // The path is converted only while recording, because || stops at the first true operand.
    if (!recording || !note(CALL_CHDIR, narrow(path).text, nullptr))
        return real(path);
    errno = EACCES;
    return -1;
}

static int __cdecl fault_mkdir(const wchar_t *path)
{
    REAL(PathFunction, "msvcrt.dll", "_wmkdir");
    if (!recording || !note(CALL_MKDIR, narrow(path).text, nullptr))
        return real(path);
    errno = EACCES;
    return -1;
}

typedef UINT(WINAPI *GetTempFileNameFunction)(LPCWSTR, LPCWSTR, UINT, LPWSTR);
typedef BOOL(WINAPI *MoveFileExFunction)(LPCWSTR, LPCWSTR, DWORD);
typedef BOOL(WINAPI *DeleteFileFunction)(LPCWSTR);
typedef DWORD(WINAPI *GetFileAttributesFunction)(LPCWSTR);
typedef HANDLE(WINAPI *FindFirstFileFunction)(LPCWSTR, LPWIN32_FIND_DATAW);
typedef BOOL(WINAPI *FindNextFileFunction)(HANDLE, LPWIN32_FIND_DATAW);
typedef BOOL(WINAPI *FindCloseFunction)(HANDLE);
typedef LONG(WINAPI *RegOpenKeyExFunction)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
typedef LONG(WINAPI *RegQueryValueExFunction)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
typedef LONG(WINAPI *RegSetValueExFunction)(HKEY, LPCWSTR, DWORD, DWORD, const BYTE *, DWORD);
typedef LONG(WINAPI *RegCloseKeyFunction)(HKEY);

static UINT WINAPI fault_get_temp_file_name(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR path)
{
    REAL(GetTempFileNameFunction, "kernel32.dll", "GetTempFileNameW");
    if (!recording)
        return real(folder, prefix, unique, path);
    // Taken before note raises the count, so it is this call's own number and finds its record
    // again below.
    unsigned number = counted + 1;
    if (note(CALL_GET_TEMP_FILE_NAME, narrow(folder).text, nullptr)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    UINT made = real(folder, prefix, unique, path);
    // note recorded the folder, as the file had no name yet; once made, its path replaces the
    // folder. A failed call keeps the folder.
    if (made && number <= CALL_RECORDS)
        copy_text(records[number - 1].file, CALL_FILE_SIZE, narrow(path).text);
    return made;
}

static BOOL WINAPI fault_move_file_ex(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    REAL(MoveFileExFunction, "kernel32.dll", "MoveFileExW");
    // The record names the destination of the move, not its source.
    if (!recording || !note(CALL_MOVE_FILE_EX, narrow(to).text, nullptr))
        return real(from, to, flags);
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
}

static BOOL WINAPI fault_delete_file(LPCWSTR path)
{
    REAL(DeleteFileFunction, "kernel32.dll", "DeleteFileW");
    if (!recording || !note(CALL_DELETE_FILE, narrow(path).text, nullptr))
        return real(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

static DWORD WINAPI fault_get_file_attributes(LPCWSTR path)
{
    REAL(GetFileAttributesFunction, "kernel32.dll", "GetFileAttributesW");
    if (!recording || !note(CALL_GET_FILE_ATTRIBUTES, narrow(path).text, nullptr))
        return real(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_FILE_ATTRIBUTES;
}

static HANDLE WINAPI fault_find_first_file(LPCWSTR pattern, LPWIN32_FIND_DATAW found)
{
    REAL(FindFirstFileFunction, "kernel32.dll", "FindFirstFileW");
    if (!recording)
        return real(pattern, found);
    Narrow name = narrow(pattern);
    if (note(CALL_FIND_FIRST_FILE, name.text, nullptr)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE search = real(pattern, found);
    if (search != INVALID_HANDLE_VALUE) {
        open_searches++;
        // Tracked under the pattern, so the records of FindNextFileW and FindClose on this search
        // show that pattern.
        track(search, name.text, "");
    }
    return search;
}

static BOOL WINAPI fault_find_next_file(HANDLE search, LPWIN32_FIND_DATAW found)
{
    REAL(FindNextFileFunction, "kernel32.dll", "FindNextFileW");
    if (!recording || !note(CALL_FIND_NEXT_FILE, nullptr, search))
        return real(search, found);
    // Not ERROR_NO_MORE_FILES, so the caller can tell a broken search from one that has ended.
    SetLastError(ERROR_READ_FAULT);
    return FALSE;
}

static BOOL WINAPI fault_find_close(HANDLE search)
{
    REAL(FindCloseFunction, "kernel32.dll", "FindClose");
    if (!recording)
        return real(search);
    int fail = note(CALL_FIND_CLOSE, nullptr, search);
    // As with fclose, only searches opened while recording are taken off, and the search is really
    // closed even when failure is reported.
    if (tracked_of(search))
        open_searches--;
    untrack(search);
    BOOL closed = real(search);
    if (!fail)
        return closed;
    // Set last, so that the real FindClose cannot replace it.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

static LONG WINAPI fault_reg_open_key_ex(HKEY root, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY key)
{
    REAL(RegOpenKeyExFunction, "advapi32.dll", "RegOpenKeyExW");
    if (!recording)
        return real(root, subkey, options, access, key);
    // Registry calls return their error code directly, so no last error is set. The record holds
    // the subkey without its root.
    if (note(CALL_REG_OPEN_KEY_EX, narrow(subkey).text, nullptr))
        return ERROR_ACCESS_DENIED;
    LONG result = real(root, subkey, options, access, key);
    if (result == ERROR_SUCCESS)
        open_keys++;
    return result;
}

static LONG WINAPI fault_reg_query_value_ex(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                            LPDWORD size)
{
    REAL(RegQueryValueExFunction, "advapi32.dll", "RegQueryValueExW");
    // Recorded under the value's name; the key is not part of the record.
    if (!recording || !note(CALL_REG_QUERY_VALUE_EX, narrow(name).text, nullptr))
        return real(key, name, reserved, type, data, size);
    return ERROR_ACCESS_DENIED;
}

static LONG WINAPI fault_reg_set_value_ex(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                                          DWORD size)
{
    REAL(RegSetValueExFunction, "advapi32.dll", "RegSetValueExW");
    if (!recording || !note(CALL_REG_SET_VALUE_EX, narrow(name).text, nullptr))
        return real(key, name, reserved, type, data, size);
    return ERROR_ACCESS_DENIED;
}

static LONG WINAPI fault_reg_close_key(HKEY key)
{
    REAL(RegCloseKeyFunction, "advapi32.dll", "RegCloseKey");
    if (!recording)
        return real(key);
    int fail = note(CALL_REG_CLOSE_KEY, nullptr, nullptr);
    // The key is closed even when the call is to fail, and the count goes down only if that close
    // succeeded.
    LONG result = real(key);
    if (result == ERROR_SUCCESS)
        open_keys--;
    return fail ? ERROR_INVALID_HANDLE : result;
}

/* The import pointers every object of the program calls through. */
extern "C" {
// These declarations are needed because a const object at namespace scope is otherwise local to
// its unit. The asm label gives the exact symbol: __imp_ before the decorated name, where @16 is
// the size in bytes of the arguments, four of 4 bytes for GetTempFileNameW.
extern void *const imp_wfopen asm("__imp___wfopen");
extern void *const imp_wopen asm("__imp___wopen");
extern void *const imp_fdopen asm("__imp___fdopen");
extern void *const imp_commit asm("__imp___commit");
extern void *const imp_getcwd asm("__imp___wgetcwd");
extern void *const imp_chdir asm("__imp___wchdir");
extern void *const imp_mkdir asm("__imp___wmkdir");
extern void *const imp_get_temp_file_name asm("__imp__GetTempFileNameW@16");
extern void *const imp_move_file_ex asm("__imp__MoveFileExW@12");
extern void *const imp_delete_file asm("__imp__DeleteFileW@4");
extern void *const imp_get_file_attributes asm("__imp__GetFileAttributesW@4");
extern void *const imp_find_first_file asm("__imp__FindFirstFileW@8");
extern void *const imp_find_next_file asm("__imp__FindNextFileW@8");
extern void *const imp_find_close asm("__imp__FindClose@4");
extern void *const imp_reg_open_key_ex asm("__imp__RegOpenKeyExW@20");
extern void *const imp_reg_query_value_ex asm("__imp__RegQueryValueExW@24");
extern void *const imp_reg_set_value_ex asm("__imp__RegSetValueExW@24");
extern void *const imp_reg_close_key asm("__imp__RegCloseKey@4");

// Code compiled for dllimport calls through these symbols, so defining them here leads its calls
// to the fault_ functions. A further intercepted call needs its declaration above, its definition
// here and a row in FAULTS.
void *const imp_wfopen = reinterpret_cast<void *>(fault_wfopen);
void *const imp_wopen = reinterpret_cast<void *>(fault_wopen);
void *const imp_fdopen = reinterpret_cast<void *>(fault_fdopen);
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
