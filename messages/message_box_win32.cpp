/* The patcher's presenter: the box as Windows shows it, MessageBoxW
   (messages/message_box.h). */
#include "messages/message_box.h"

#include <windows.h>

static_assert(ERROR_BOX_STYLE == (MB_ICONERROR | MB_OK), "error box style");
static_assert(BOX_OPENING_MESSAGE == WM_APP + 6, "a private message of the owner window");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32's wide texts are UTF-16 units");

void message_box(void *owner, const char16_t *text, const char16_t *caption, unsigned style)
{
    /* The dialog first shows the log it has gathered (ui/update_run.cpp). */
    if (owner)
        SendMessageA(static_cast<HWND>(owner), BOX_OPENING_MESSAGE, 0, 0);
    /* What the box returns is of no interest: it has only an OK button. */
    MessageBoxW(static_cast<HWND>(owner), reinterpret_cast<const wchar_t *>(text),
                reinterpret_cast<const wchar_t *>(caption), style);
}
