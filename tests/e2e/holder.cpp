#include <windows.h>

#include <stdlib.h>

/* wyx_holder READY RELEASE [FILE SHARE]: a small Windows program that keeps
   something in use for a test. With FILE, it opens that file for reading
   with the share mode SHARE (FILE_SHARE_* bits, decimal) and holds it; with
   none, it is itself the thing in use: a running program whose file the
   test copied under the game executable's name. Then it signals the named
   event READY and waits for the named event RELEASE, at most 60 s, and
   ends with 0. Exit status 2: the file or an event could not be opened. */
int main(int argc, char **argv)
{
    if (argc != 3 && argc != 5)
        return 2;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (argc == 5) {
        file = CreateFileA(argv[3], GENERIC_READ, strtoul(argv[4], nullptr, 10), nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 2;
    }
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    if (!ready || !release)
        return 2;
    SetEvent(ready);
    WaitForSingleObject(release, 60000);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return 0;
}
