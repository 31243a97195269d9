#ifndef WYX_MESSAGES_MESSAGE_BOX_H
#define WYX_MESSAGES_MESSAGE_BOX_H

/* The one place where a text reaches the user as a modal box, chosen at link
   time: message_box_win32.cpp (MessageBoxW) in the patcher,
   message_box_console.cpp (standard error) in the benchmarks,
   message_box_silent.cpp (nothing) in wyxpack and the fuzzers, which tell
   failures their own way, and a recorder in the unit tests. */

/* The message a box's owner window is sent (SendMessage, wParam and lParam
   0) just before the box opens, so that the window first shows what it
   has gathered: WM_APP + 6, the patch dialog's PM_LOG_SHOW
   (ui/patch_dialog.h). */
enum { BOX_OPENING_MESSAGE = 0x8000 + 6 };

/* Style of every error box: the error icon and a single OK button
   (MB_ICONERROR | MB_OK). */
enum { ERROR_BOX_STYLE = 0x10 };

/* Shows text with caption (both UTF-16, put together by compose_text) in a
   modal box owned by owner (a window handle, or null for no owner;
   message_box_win32.cpp first sends the owner BOX_OPENING_MESSAGE) and
   returns when the user has closed it. A box that cannot be shown is
   passed over. */
void message_box(void *owner, const char16_t *text, const char16_t *caption, unsigned style);

#endif
