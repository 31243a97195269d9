/* The patcher's own path as the system loaded it. The command line's first
   token is not used: a console that runs "patch" in the download folder
   passes just that, which names no file, and a relative token names another
   file once the install folder has become the current directory. The path
   is kept as UTF-8, as every path inside the patcher (base/wide_path.h):
   nothing of it is lost whatever the ANSI code page. */

#include <windows.h>

#include "messages/heap.h"
#include "payload/own_exe_path.h"

/* The module's full path, in a buffer that grows until the path fits
   (GetModuleFileNameW fills a short buffer to its end and says so only by
   that); null when memory runs out. */
static wchar_t *module_path(void)
{
    DWORD size = MAX_PATH;
    wchar_t *path = nullptr;
    for (;;) {
        wchar_t *grown = static_cast<wchar_t *>(heap_resize(path, size * sizeof(wchar_t)));
        if (!grown) {
            heap_free(path);
            return nullptr;
        }
        path = grown;
        DWORD length = GetModuleFileNameW(nullptr, path, size);
        if (length < size) {
            path[length] = L'\0';
            return path;
        }
        size *= 2;
    }
}

char *own_exe_path(void)
{
    wchar_t *wide = module_path();
    if (!wide)
        return nullptr;
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    char *path = size > 0 ? static_cast<char *>(heap_alloc((size_t)size)) : nullptr;
    if (path)
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, size, nullptr, nullptr);
    heap_free(wide);
    return path;
}
