#include "ui/message_box.h"

#include <windows.h>

static_assert(ERROR_BOX_STYLE == (MB_ICONERROR | MB_OK), "error box style");

void message_box(void *owner, const char *text, const char *caption, unsigned style)
{
    /* What the box returns is of no interest: it has only an OK button. */
    MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}
