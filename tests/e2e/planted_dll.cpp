#include <windows.h>

/* A DLL that a web page could have dropped beside the patcher, built once
   and copied under the names of the DLLs it pretends to be. When loaded into
   any process it leaves the file "<its own path>.loaded"; it calls nothing
   but KERNEL32, so it loads wherever it is found. */

/* The one import of COMCTL32 that a patcher linked against it binds to:
   with it exported, such a patcher starts with the plant in place of the
   system's DLL. Does nothing. */
extern "C" __declspec(dllexport) void WINAPI InitCommonControls(void)
{
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcpyA(path + length, ".loaded");
    HANDLE marker = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    return TRUE;
}
