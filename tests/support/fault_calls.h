#ifndef WYX_TESTS_FAULT_CALLS_H
#define WYX_TESTS_FAULT_CALLS_H

/* A fault layer under the product's calls to the run-time library and Win32
   for files, folders and the registry, zlib's inflater and the heap seam:
   while recording, it numbers every such call from 1, notes what the call
   names, can make a numbered call (and a second one) fail the way the
   system fails it, and counts what is held (streams, searches, keys, inflaters) as
   opened minus closed. Outside recording every call goes straight through.

   Chosen at link time, in one test program only (tests/CMakeLists.txt); the
   product keeps calling the library and Win32 directly. How each call is
   reached, as measured with MinGW-w64 i686 (binutils 2.40):

   - fread, fwrite, fseek, ftell, fflush, fclose: mingw-w64 declares them
     without dllimport, so an object refers to _fread and the like, and
     -Wl,--wrap=fread ... sends those references to __wrap_fread here; the
     linker handles i686's leading underscore itself (--wrap=fread, not
     --wrap=_fread), and __real_fread is msvcrt's own.
   - inflateInit_, inflateEnd (static zlib) and heap_alloc, heap_resize (the
     heap seam, by their C++ names _Z10heap_allocj, _Z11heap_resizePvj): the
     same --wrap. The heap wrappers hand a call on to the fault heap of
     tests/support/fault_heap.h, which stays the one heap with its count of
     live blocks; a heap fault is that heap's own refusal (heap_fail_after).
   - _wfopen, _wopen, _fdopen, _commit, _wgetcwd, _wchdir, _wmkdir (msvcrt, dllimport: the
     object calls through __imp___commit) and every Win32 call (dllimport:
     through __imp__DeleteFileW@4 and the like; the product makes the wide
     calls, base/wide_path.h): --wrap on an __imp_ name rewrites
     the references but leaves __real___imp_... unresolved, so this layer
     instead defines the __imp_ pointer itself (an asm label), pointing at
     its wrapper. The import library's member for that name is then not
     taken, and the wrapper reaches the real function by GetProcAddress.
     Every object of the program calls through these pointers, the product's
     libraries among them (a test proves it by counting).

   The paths the wide calls name are recorded in code page 1250, as the
   tests spell them. remove, rename, CreateFileW, ReadFile, WriteFile,
   CloseHandle, CreateDirectoryW and SetFileAttributesW are not here: the
   product's update steps do not call them, or (SetFileAttributesW) only
   after a refusal the layer does not make. */

#include <stddef.h>

enum CallKind {
    CALL_FOPEN,
    CALL_FREAD,
    CALL_FWRITE,
    CALL_FSEEK,
    CALL_FTELL,
    CALL_FFLUSH,
    CALL_FCLOSE,
    CALL_COMMIT,
    CALL_GETCWD,
    CALL_CHDIR,
    CALL_MKDIR,
    CALL_GET_TEMP_FILE_NAME,
    CALL_WOPEN,
    CALL_FDOPEN,
    CALL_MOVE_FILE_EX,
    CALL_DELETE_FILE,
    CALL_GET_FILE_ATTRIBUTES,
    CALL_FIND_FIRST_FILE,
    CALL_FIND_NEXT_FILE,
    CALL_FIND_CLOSE,
    CALL_REG_OPEN_KEY_EX,
    CALL_REG_QUERY_VALUE_EX,
    CALL_REG_SET_VALUE_EX,
    CALL_REG_CLOSE_KEY,
    CALL_INFLATE_INIT,
    CALL_INFLATE_END,
    CALL_HEAP_ALLOC,
    CALL_HEAP_RESIZE,
    CALL_KIND_COUNT
};

/* What each call returns when it fails is listed in fault_calls.cpp
   (FAULTS). A call that releases what it is given (fclose, FindClose,
   RegCloseKey, inflateEnd) releases it and then reports the failure, as the
   system does. */

enum { CALL_FILE_SIZE = 260 };

/* One recorded call. */
struct CallRecord {
    CallKind kind;
    char file[CALL_FILE_SIZE]; /* the path it names, or its stream's or
                                  search's path; for GetTempFileNameW the
                                  name it made; for _fdopen the path its
                                  descriptor's _wopen named; "" when none */
    char mode[4];              /* a stream's open mode; "" for others */
    int failed;                /* the layer made this call fail */
};

/* Starts recording from call 1, forgetting earlier records; call fail_at
   (1-based) fails, and call then_fail_at too (0 fails none). The held
   counts start at 0. */
void calls_start(unsigned fail_at, unsigned then_fail_at = 0);

/* Stops recording: calls go straight through again. */
void calls_stop();

/* Calls counted since calls_start. */
unsigned calls_count();

/* Call number (1 to calls_count()); the first CALL_RECORDS calls are kept,
   null for a later one. */
enum { CALL_RECORDS = 8192 };
const CallRecord *call_record(unsigned number);

/* The name of kind, as the product calls it ("_wfopen", "RegOpenKeyExW"). */
const char *call_kind_name(CallKind kind);

/* What calls made while recording hold now: streams opened and not closed,
   searches begun and not closed, keys opened and not closed, inflaters
   begun and not ended. */
long calls_open_streams();
long calls_open_searches();
long calls_open_keys();
long calls_open_inflaters();

#endif
