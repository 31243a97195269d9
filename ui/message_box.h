#ifndef WYX_UI_MESSAGE_BOX_H
#define WYX_UI_MESSAGE_BOX_H

/* The one place where a text reaches the user as a modal box, chosen at link
   time: message_box_win32.cpp (MessageBoxW) in the patcher,
   message_box_console.cpp (standard error) in the benchmarks,
   message_box_silent.cpp (nothing) in wyxpack and the fuzzers, which tell
   failures their own way, and a recorder in the unit tests. */

/* Style of every error box: the error icon and a single OK button
   (MB_ICONERROR | MB_OK). */
enum { ERROR_BOX_STYLE = 0x10 };

/* Shows text with caption (both UTF-16, put together by compose_text) in a modal box owned by owner (a window handle, or
   null for no owner) and returns when the user has closed it. A box that
   cannot be shown is passed over. */
void message_box(void *owner, const char16_t *text, const char16_t *caption, unsigned style);

#endif
