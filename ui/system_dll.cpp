/* DLLs from the system folder only (ui/system_dll.h). */
#include "ui/system_dll.h"

#include <windows.h>

#include <string.h>
#include <wchar.h>

/* Set once restrict_dll_search has restricted the search; the loader then
   also knows the LOAD_LIBRARY_SEARCH_ flags. */
static int g_search_restricted = 0;

namespace {

typedef BOOL(WINAPI *SetDefaultDllDirectoriesCall)(DWORD directories);
typedef void(WINAPI *InitCommonControlsCall)(void);

} // namespace

int restrict_dll_search(void)
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    SetDefaultDllDirectoriesCall set_default = reinterpret_cast<SetDefaultDllDirectoriesCall>(
        reinterpret_cast<void (*)(void)>(found));
    g_search_restricted = set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return g_search_restricted;
}

/* The DLL name (a bare file name) from the system folder, by its full path;
   its own dependencies come from the system folder too: with the search
   restricted through LOAD_LIBRARY_SEARCH_SYSTEM32, else through the altered
   search order, which starts in the folder of the DLL being loaded. Null
   when it cannot be loaded. */
static HMODULE load_system_dll(const wchar_t *name)
{
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    size_t name_length = wcslen(name);
    /* Check: the folder was read, and folder, separator, name and NUL fit. */
    if (length == 0 || length + 1 + name_length >= MAX_PATH)
        return nullptr;
    path[length] = L'\\';
    memcpy(path + length + 1, name, (name_length + 1) * sizeof(wchar_t));
    return LoadLibraryExW(path, nullptr,
                          g_search_restricted ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

int init_common_controls(void)
{
    HMODULE common_controls = load_system_dll(L"comctl32.dll");
    FARPROC found = common_controls ? GetProcAddress(common_controls, "InitCommonControls") : nullptr;
    if (!found)
        return 0;
    reinterpret_cast<InitCommonControlsCall>(reinterpret_cast<void (*)(void)>(found))();
    return 1;
}
