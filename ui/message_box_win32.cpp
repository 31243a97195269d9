#include "ui/message_box.h"

#include <windows.h>

#include "ui/patch_dialog.h"

static_assert(ERROR_BOX_STYLE == (MB_ICONERROR | MB_OK), "error box style");

void message_box(void *owner, const char *text, const char *caption, unsigned style)
{
    /* The dialog first shows the log it has gathered (ui/update_run.cpp). */
    if (owner)
        SendMessageA(static_cast<HWND>(owner), PM_LOG_SHOW, 0, 0);
    /* What the box returns is of no interest: it has only an OK button. */
    MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}
